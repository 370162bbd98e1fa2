// SPDX-License-Identifier: GPL-2.0
/*
 * The board's ION allocator, /dev/ion: physically contiguous blocks for the
 * camera's frames. The requests are the 32-bit boards' numbers with records
 * of fixed 32-bit words:
 *
 *   0xC0144900 alloc   len, align, heap mask, flags in; handle out
 *   0xC0044901 free    handle
 *   0xC0084902 map     handle in; a new descriptor that maps the block out
 *   0xC0084906 custom  command, user address of its record (32 bits); the
 *                      command 0xC00C5200 writes the block's physical
 *                      address into the record's second word
 *
 * Handles belong to the open file; a block lives while a handle, a map
 * descriptor or a mapping of it remains. The capture and overlay stand-ins
 * find blocks by physical address and by map descriptor.
 *
 * Record: /proc/board/ion, "blocks LIVE allocs N maps N frees N phys N".
 */
#include <linux/anon_inodes.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/gfp.h>
#include <linux/io.h>
#include <linux/kref.h>
#include <linux/list.h>
#include <linux/miscdevice.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/uaccess.h>

#include "board.h"

#define ION_IOC_ALLOC		0xC0144900
#define ION_IOC_FREE		0xC0044901
#define ION_IOC_MAP		0xC0084902
#define ION_IOC_CUSTOM		0xC0084906
#define ION_CUSTOM_GET_PHYS	0xC00C5200
#define ION_MAX_LEN		(4U << 20)
#define ION_CLIENT_HANDLES	32
#define ION_PATH		"/dev/ion"

static const char *ion_request_name(unsigned int cmd)
{
	switch (cmd) {
	case ION_IOC_ALLOC:
		return "ION_IOC_ALLOC";
	case ION_IOC_FREE:
		return "ION_IOC_FREE";
	case ION_IOC_MAP:
		return "ION_IOC_MAP";
	case ION_IOC_CUSTOM:
		return "ION_IOC_CUSTOM";
	}
	return "ioctl";
}

struct ion_alloc_data {
	u32 len;
	u32 align;
	u32 heap_mask;
	u32 flags;
	s32 handle;
};

struct ion_fd_data {
	s32 handle;
	s32 fd;
};

struct ion_custom_data {
	u32 cmd;
	u32 arg;
};

struct ion_phys_data {
	s32 handle;
	u32 phys;
	u32 reserved;
};

struct board_ion_block {
	struct kref ref;
	struct list_head link;
	struct page *pages;
	unsigned int order;
	size_t len;
	phys_addr_t phys;
};

struct ion_client {
	struct board_ion_block *handles[ION_CLIENT_HANDLES];
};

static LIST_HEAD(ion_blocks);
static DEFINE_MUTEX(ion_lock);	/* the block list and the counts */
static unsigned int ion_live, ion_allocs, ion_maps, ion_frees, ion_phys_asks;

static struct board_record ion_rec = {
	.name = "ion",
};

static void ion_record_update(void)
{
	board_record_set(&ion_rec,
			 "blocks %u allocs %u maps %u frees %u phys %u",
			 ion_live, ion_allocs, ion_maps, ion_frees,
			 ion_phys_asks);
}

static void ion_block_release(struct kref *ref)
{
	struct board_ion_block *b = container_of(ref, struct board_ion_block,
						 ref);

	list_del(&b->link);
	__free_pages(b->pages, b->order);
	kfree(b);
	ion_live--;
	ion_record_update();
}

void board_ion_put(struct board_ion_block *b)
{
	mutex_lock(&ion_lock);
	kref_put(&b->ref, ion_block_release);
	mutex_unlock(&ion_lock);
}

void *board_ion_vaddr(struct board_ion_block *b)
{
	return page_address(b->pages);
}

size_t board_ion_len(struct board_ion_block *b)
{
	return b->len;
}

struct board_ion_block *board_ion_get_phys(u32 phys, size_t len)
{
	struct board_ion_block *b, *found = NULL;

	mutex_lock(&ion_lock);
	list_for_each_entry(b, &ion_blocks, link) {
		if (b->phys == phys && len <= b->len) {
			kref_get(&b->ref);
			found = b;
			break;
		}
	}
	mutex_unlock(&ion_lock);
	return found;
}

/* ---- Map descriptors -------------------------------------------------- */

static int ion_buf_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct board_ion_block *b = file->private_data;
	unsigned long size = vma->vm_end - vma->vm_start;
	unsigned long pages = b->len >> PAGE_SHIFT;

	if (vma->vm_pgoff >= pages || size > (pages - vma->vm_pgoff) << PAGE_SHIFT)
		return -EINVAL;
	return remap_pfn_range(vma, vma->vm_start,
			       page_to_pfn(b->pages) + vma->vm_pgoff, size,
			       vma->vm_page_prot);
}

static int ion_buf_release(struct inode *inode, struct file *file)
{
	board_ion_put(file->private_data);
	return 0;
}

static const struct file_operations ion_buf_fops = {
	.owner = THIS_MODULE,
	.mmap = ion_buf_mmap,
	.release = ion_buf_release,
};

struct board_ion_block *board_ion_get_fd(int fd)
{
	struct board_ion_block *b = NULL;
	struct file *file = fget(fd);

	if (!file)
		return NULL;
	if (file->f_op == &ion_buf_fops) {
		b = file->private_data;
		mutex_lock(&ion_lock);
		kref_get(&b->ref);
		mutex_unlock(&ion_lock);
	}
	fput(file);
	return b;
}

/* ---- Requests --------------------------------------------------------- */

static struct board_ion_block **ion_handle(struct ion_client *c, s32 handle)
{
	if (handle < 1 || handle > ION_CLIENT_HANDLES || !c->handles[handle - 1])
		return NULL;
	return &c->handles[handle - 1];
}

static long ion_alloc(struct ion_client *c, void __user *arg, bool shorter)
{
	struct ion_alloc_data data;
	struct board_ion_block *b;
	int slot;

	if (copy_from_user(&data, arg, sizeof(data)))
		return -EFAULT;
	if (!data.len || data.len > ION_MAX_LEN)
		return -EINVAL;
	for (slot = 0; slot < ION_CLIENT_HANDLES; slot++)
		if (!c->handles[slot])
			break;
	if (slot == ION_CLIENT_HANDLES)
		return -ENOSPC;
	b = kzalloc(sizeof(*b), GFP_KERNEL);
	if (!b)
		return -ENOMEM;
	/* A short answer: a block of half the length asked for. */
	b->len = PAGE_ALIGN(shorter && data.len > PAGE_SIZE ? data.len / 2 :
			    data.len);
	b->order = get_order(b->len);
	b->pages = alloc_pages(GFP_KERNEL | __GFP_ZERO | __GFP_NOWARN, b->order);
	if (!b->pages) {
		kfree(b);
		return -ENOMEM;
	}
	b->phys = page_to_phys(b->pages);
	if (b->phys + b->len > 0x100000000ULL) {
		/* The boards' addresses are 32 bits wide. */
		__free_pages(b->pages, b->order);
		kfree(b);
		return -ENOMEM;
	}
	kref_init(&b->ref);
	data.handle = slot + 1;
	if (copy_to_user(arg, &data, sizeof(data))) {
		__free_pages(b->pages, b->order);
		kfree(b);
		return -EFAULT;
	}
	mutex_lock(&ion_lock);
	list_add(&b->link, &ion_blocks);
	ion_live++;
	ion_allocs++;
	ion_record_update();
	mutex_unlock(&ion_lock);
	c->handles[slot] = b;
	return 0;
}

static long ion_free(struct ion_client *c, void __user *arg)
{
	struct board_ion_block **h;
	s32 handle;

	if (get_user(handle, (s32 __user *)arg))
		return -EFAULT;
	h = ion_handle(c, handle);
	if (!h)
		return -EINVAL;
	board_ion_put(*h);
	*h = NULL;
	mutex_lock(&ion_lock);
	ion_frees++;
	ion_record_update();
	mutex_unlock(&ion_lock);
	return 0;
}

static long ion_map(struct ion_client *c, void __user *arg)
{
	struct board_ion_block **h;
	struct ion_fd_data data;
	int fd;

	if (copy_from_user(&data, arg, sizeof(data)))
		return -EFAULT;
	h = ion_handle(c, data.handle);
	if (!h)
		return -EINVAL;
	mutex_lock(&ion_lock);
	kref_get(&(*h)->ref);
	mutex_unlock(&ion_lock);
	fd = anon_inode_getfd("board-ion", &ion_buf_fops, *h, O_RDWR | O_CLOEXEC);
	if (fd < 0) {
		board_ion_put(*h);
		return fd;
	}
	data.fd = fd;
	if (copy_to_user(arg, &data, sizeof(data)))
		return -EFAULT;	/* the descriptor stays, as a close would race */
	mutex_lock(&ion_lock);
	ion_maps++;
	ion_record_update();
	mutex_unlock(&ion_lock);
	return 0;
}

static long ion_custom(struct ion_client *c, void __user *arg)
{
	struct ion_custom_data data;
	struct ion_phys_data phys;
	struct board_ion_block **h;
	void __user *rec;

	if (copy_from_user(&data, arg, sizeof(data)))
		return -EFAULT;
	if (data.cmd != ION_CUSTOM_GET_PHYS)
		return -EINVAL;
	rec = (void __user *)(unsigned long)data.arg;
	if (copy_from_user(&phys, rec, sizeof(phys)))
		return -EFAULT;
	h = ion_handle(c, phys.handle);
	if (!h)
		return -EINVAL;
	phys.phys = (u32)(*h)->phys;
	if (copy_to_user(rec, &phys, sizeof(phys)))
		return -EFAULT;
	mutex_lock(&ion_lock);
	ion_phys_asks++;
	ion_record_update();
	mutex_unlock(&ion_lock);
	return 0;
}

static long ion_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct ion_client *c = file->private_data;
	void __user *uarg = (void __user *)arg;
	int ret;

	ret = board_fault(ION_PATH, ion_request_name(cmd), cmd);
	if (ret < 0)
		return ret;
	switch (cmd) {
	case ION_IOC_ALLOC:
		return ion_alloc(c, uarg, ret == BOARD_FAULT_SHORT);
	case ION_IOC_FREE:
		return ion_free(c, uarg);
	case ION_IOC_MAP:
		return ion_map(c, uarg);
	case ION_IOC_CUSTOM:
		return ion_custom(c, uarg);
	}
	return -ENOTTY;
}

static int ion_open(struct inode *inode, struct file *file)
{
	struct ion_client *c;
	int ret = board_fault_open(ION_PATH);

	if (ret)
		return ret;
	c = kzalloc(sizeof(*c), GFP_KERNEL);
	if (!c)
		return -ENOMEM;
	file->private_data = c;
	return 0;
}

static int ion_release(struct inode *inode, struct file *file)
{
	struct ion_client *c = file->private_data;
	int i;

	for (i = 0; i < ION_CLIENT_HANDLES; i++)
		if (c->handles[i])
			board_ion_put(c->handles[i]);
	kfree(c);
	return 0;
}

static const struct file_operations ion_fops = {
	.owner = THIS_MODULE,
	.open = ion_open,
	.release = ion_release,
	.unlocked_ioctl = ion_ioctl,
};

static struct miscdevice ion_misc = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "ion",
	.fops = &ion_fops,
	.mode = 0666,
};

int board_ion_init(void)
{
	int ret = board_record_add(&ion_rec);

	if (ret)
		return ret;
	ion_record_update();
	ret = misc_register(&ion_misc);
	if (ret)
		board_record_remove(&ion_rec);
	return ret;
}

void board_ion_exit(void)
{
	misc_deregister(&ion_misc);
	board_record_remove(&ion_rec);
}
