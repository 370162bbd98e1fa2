// SPDX-License-Identifier: GPL-2.0
/*
 * The board's overlay layer, /dev/graphics/fb1: a window of NV12 frames
 * from ION blocks that the display hardware lays over the main picture.
 * The window is set the display driver's way, through the variable screen
 * information: nonstd holds the format code in its low byte, x in bits
 * 8-19 and y from bit 20; grayscale holds the width in bits 8-19 and the
 * height from bit 20. The private requests:
 *
 *   0x5001 two words out: the panel's width and height
 *   0x5002 two words in: the ION map descriptor of the frame, and that
 *          value plus the offset of its chroma plane (queues the frame)
 *   0x4626 three words in: the colour key
 *   0x5019 pointer to a word: the layer on (non-zero) or off
 *   0x4628 argument 0: commit; the queued frame and the window go on show
 *
 * The kernel log says "board_fb1: layer on|off" for each 0x5019.
 *
 * Records: /proc/board/overlay, "on|off x X y Y w W h H format F queued N
 * commits N colorkey A B C"; and /proc/board/overlay_frame, binary, read by
 * the scenario driver's snapshots: a header line "PCBAOVL off", or
 * "PCBAOVL on X Y W H CAMERA SEQUENCE SW SH" followed by the frame on show
 * (W x H NV12) and the capture frame it was made from, generated again
 * (SW x SH NV12).
 */
#include <linux/fb.h>
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>

#include "board.h"

#define FB1_GET_PANEL_SIZE	0x5001
#define FB1_QUEUE_BUFFER	0x5002
#define FB1_SET_COLOR_KEY	0x4626
#define FB1_LAYER_ENABLE	0x5019
#define FB1_CONFIG_DONE		0x4628
#define FB1_PATH		"/dev/graphics/fb1"

static const char *ovl_request_name(unsigned int cmd)
{
	switch (cmd) {
	case FB1_GET_PANEL_SIZE:
		return "FB1_GET_PANEL_SIZE";
	case FB1_QUEUE_BUFFER:
		return "FB1_QUEUE_BUFFER";
	case FB1_SET_COLOR_KEY:
		return "FB1_SET_COLOR_KEY";
	case FB1_LAYER_ENABLE:
		return "FB1_LAYER_ENABLE";
	case FB1_CONFIG_DONE:
		return "FB1_CONFIG_DONE";
	case FBIOGET_VSCREENINFO:
		return "FBIOGET_VSCREENINFO";
	case FBIOPUT_VSCREENINFO:
		return "FBIOPUT_VSCREENINFO";
	}
	return "ioctl";
}

struct ovl_frame {
	struct board_ion_block *block;
	u32 chroma;			/* offset of the chroma plane */
	struct board_cam_frame source;
};

struct ovl_window {
	u32 format, x, y, w, h;
};

static DEFINE_MUTEX(ovl_lock);		/* everything below */
static struct fb_var_screeninfo ovl_var;
static struct ovl_frame ovl_queued, ovl_shown;
static struct ovl_window ovl_window;	/* as last set */
static struct ovl_window ovl_shown_window;
static bool ovl_on;
static unsigned long ovl_queues, ovl_commits;
static u32 ovl_color_key[3];

static struct board_record ovl_rec = {
	.name = "overlay",
};

static void ovl_record_update(void)
{
	board_record_set(&ovl_rec,
			 "%s x %u y %u w %u h %u format 0x%02x queued %lu commits %lu colorkey 0x%x 0x%x 0x%x",
			 ovl_on ? "on" : "off", ovl_shown_window.x,
			 ovl_shown_window.y, ovl_shown_window.w,
			 ovl_shown_window.h, ovl_shown_window.format,
			 ovl_queues, ovl_commits, ovl_color_key[0],
			 ovl_color_key[1], ovl_color_key[2]);
}

static void ovl_frame_drop(struct ovl_frame *f)
{
	if (f->block)
		board_ion_put(f->block);
	*f = (struct ovl_frame){ 0 };
}

static void ovl_decode_window(const struct fb_var_screeninfo *var)
{
	ovl_window.format = var->nonstd & 0xff;
	ovl_window.x = (var->nonstd >> 8) & 0xfff;
	ovl_window.y = var->nonstd >> 20;
	ovl_window.w = (var->grayscale >> 8) & 0xfff;
	ovl_window.h = var->grayscale >> 20;
}

static long ovl_queue(void __user *arg)
{
	struct board_ion_block *block;
	u32 words[2];

	if (copy_from_user(words, arg, sizeof(words)))
		return -EFAULT;
	block = board_ion_get_fd((int)words[0]);
	if (!block)
		return -EINVAL;
	ovl_frame_drop(&ovl_queued);
	ovl_queued.block = block;
	ovl_queued.chroma = words[1] - words[0];
	/* The program scales the frame it dequeued last into what it queues. */
	board_cam_last_frame(&ovl_queued.source);
	ovl_queues++;
	return 0;
}

static void ovl_commit(void)
{
	if (ovl_queued.block) {
		ovl_frame_drop(&ovl_shown);
		ovl_shown = ovl_queued;
		ovl_queued = (struct ovl_frame){ 0 };
	}
	ovl_shown_window = ovl_window;
	ovl_on = true;
	ovl_commits++;
}

static long ovl_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	void __user *uarg = (void __user *)arg;
	u32 words[3];
	u32 w, h;
	long ret;

	ret = board_fault(FB1_PATH, ovl_request_name(cmd), cmd);
	if (ret < 0)
		return ret;
	ret = 0;
	mutex_lock(&ovl_lock);
	switch (cmd) {
	case FB1_GET_PANEL_SIZE:
		board_fb_size(&w, &h);
		words[0] = w;
		words[1] = h;
		if (copy_to_user(uarg, words, 2 * sizeof(u32)))
			ret = -EFAULT;
		break;
	case FB1_QUEUE_BUFFER:
		ret = ovl_queue(uarg);
		break;
	case FBIOGET_VSCREENINFO:
		if (copy_to_user(uarg, &ovl_var, sizeof(ovl_var)))
			ret = -EFAULT;
		break;
	case FBIOPUT_VSCREENINFO:
		if (copy_from_user(&ovl_var, uarg, sizeof(ovl_var)))
			ret = -EFAULT;
		else
			ovl_decode_window(&ovl_var);
		break;
	case FB1_SET_COLOR_KEY:
		if (copy_from_user(ovl_color_key, uarg, sizeof(ovl_color_key)))
			ret = -EFAULT;
		break;
	case FB1_LAYER_ENABLE:
		if (get_user(words[0], (u32 __user *)uarg)) {
			ret = -EFAULT;
		} else {
			ovl_on = words[0] != 0;
			pr_info("board_fb1: layer %s\n", ovl_on ? "on" : "off");
		}
		break;
	case FB1_CONFIG_DONE:
		if (arg != 0)
			ret = -EINVAL;
		else
			ovl_commit();
		break;
	default:
		ret = -ENOTTY;
	}
	ovl_record_update();
	mutex_unlock(&ovl_lock);
	return ret;
}

static int ovl_open(struct inode *inode, struct file *file)
{
	return board_fault_open(FB1_PATH);
}

static const struct file_operations ovl_fops = {
	.owner = THIS_MODULE,
	.open = ovl_open,
	.unlocked_ioctl = ovl_ioctl,
};

static struct miscdevice ovl_misc = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "board_fb1",
	.nodename = "graphics/fb1",
	.fops = &ovl_fops,
	.mode = 0666,
};

/* ---- What the snapshots read ---------------------------------------------- */

struct ovl_dump {
	size_t len;
	char data[];
};

static struct ovl_dump *ovl_dump_make(void)
{
	struct board_cam_frame src = ovl_shown.source;
	const struct ovl_window *win = &ovl_shown_window;
	size_t shown = (size_t)win->w * win->h * 3 / 2;
	size_t source = (size_t)src.width * src.height * 3 / 2;
	struct ovl_dump *d;
	char head[96];
	int n;
	u8 *p;

	if (!ovl_on || !ovl_shown.block || !win->w || !win->h ||
	    win->w * win->h + (size_t)win->w * win->h / 2 > board_ion_len(ovl_shown.block) ||
	    ovl_shown.chroma + (size_t)win->w * win->h / 2 > board_ion_len(ovl_shown.block)) {
		n = scnprintf(head, sizeof(head), "PCBAOVL off\n");
		shown = source = 0;
	} else {
		n = scnprintf(head, sizeof(head), "PCBAOVL on %u %u %u %u %d %u %u %u\n",
			      win->x, win->y, win->w, win->h, src.camera,
			      src.sequence, src.width, src.height);
	}
	d = vmalloc(sizeof(*d) + n + shown + source);
	if (!d)
		return NULL;
	memcpy(d->data, head, n);
	d->len = n + shown + source;
	if (!shown)
		return d;
	p = (u8 *)board_ion_vaddr(ovl_shown.block);
	memcpy(d->data + n, p, (size_t)win->w * win->h);
	memcpy(d->data + n + (size_t)win->w * win->h, p + ovl_shown.chroma,
	       (size_t)win->w * win->h / 2);
	if (source)
		board_cam_pattern(src.camera, src.sequence, src.width, src.height,
				  (u8 *)d->data + n + shown);
	return d;
}

static int ovl_dump_open(struct inode *inode, struct file *file)
{
	struct ovl_dump *d;

	mutex_lock(&ovl_lock);
	d = ovl_dump_make();
	mutex_unlock(&ovl_lock);
	if (!d)
		return -ENOMEM;
	file->private_data = d;
	return 0;
}

static ssize_t ovl_dump_read(struct file *file, char __user *buf, size_t len,
			     loff_t *pos)
{
	struct ovl_dump *d = file->private_data;

	return simple_read_from_buffer(buf, len, pos, d->data, d->len);
}

static int ovl_dump_release(struct inode *inode, struct file *file)
{
	vfree(file->private_data);
	return 0;
}

static const struct proc_ops ovl_dump_ops = {
	.proc_open = ovl_dump_open,
	.proc_read = ovl_dump_read,
	.proc_release = ovl_dump_release,
	.proc_lseek = default_llseek,
};

static struct proc_dir_entry *ovl_dump_entry;

int board_overlay_init(void)
{
	u32 w, h;
	int ret;

	board_fb_size(&w, &h);
	ovl_var.xres = ovl_var.xres_virtual = w;
	ovl_var.yres = ovl_var.yres_virtual = h;
	ovl_var.bits_per_pixel = 16;
	ret = board_record_add(&ovl_rec);
	if (ret)
		return ret;
	ovl_record_update();
	ovl_dump_entry = proc_create("overlay_frame", 0444, board_proc_dir(),
				     &ovl_dump_ops);
	if (!ovl_dump_entry) {
		ret = -ENOMEM;
		goto remove_rec;
	}
	ret = misc_register(&ovl_misc);
	if (ret)
		goto remove_dump;
	return 0;

remove_dump:
	proc_remove(ovl_dump_entry);
remove_rec:
	board_record_remove(&ovl_rec);
	return ret;
}

void board_overlay_exit(void)
{
	misc_deregister(&ovl_misc);
	proc_remove(ovl_dump_entry);
	board_record_remove(&ovl_rec);
	mutex_lock(&ovl_lock);
	ovl_frame_drop(&ovl_queued);
	ovl_frame_drop(&ovl_shown);
	mutex_unlock(&ovl_lock);
}
