// SPDX-License-Identifier: GPL-2.0
/*
 * The board's display: a framebuffer in system memory, RGB 565, panning by
 * lines between pages, with the display driver's configuration-commit
 * request 0x4628 (argument 0). The panel size is fixed at load
 * (fb_mode=WxH); the memory holds fb_pages pages.
 *
 * With fb_pages=1 the memory holds one page, yet a virtual height of two
 * pages is still accepted, as a board whose driver reserved too little
 * memory would do: the second page lies beyond the memory (smem_len), and a
 * pan to it (by FBIOPAN_DISPLAY or by a put) is refused.
 *
 * Record: /proc/board/fb_commit, the number of commit requests.
 */
#include <linux/fb.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/math64.h>
#include <linux/mm.h>
#include <linux/vmalloc.h>

#include "board.h"

#define BOARD_FB_COMMIT		0x4628
#define BOARD_FB_BYTES_PP	2
#define BOARD_FB_PATH		"/dev/graphics/fb0"

/*
 * The fbdev core holds the kernel's console lock around a put and a pan:
 * a stall there would stop every kernel message, and the board's console
 * with them, until the program ends. These calls fail or go but do not
 * stall; the commit that follows each put stalls instead.
 */
static int board_fb_fault_locked(const char *call, unsigned int cmd)
{
	int err;

	switch (board_fault_query(BOARD_FB_PATH, call, cmd, &err)) {
	case BOARD_FAULT_FAIL:
		return -err;
	case BOARD_FAULT_GONE:
		return -ENODEV;
	default:
		return 0;
	}
}

static char *fb_mode = "1024x600";
module_param(fb_mode, charp, 0444);
MODULE_PARM_DESC(fb_mode, "panel size, WIDTHxHEIGHT (default 1024x600)");

static int fb_pages = 2;
module_param(fb_pages, int, 0444);
MODULE_PARM_DESC(fb_pages, "pages the memory holds (default 2)");

static struct fb_info *board_fb;
static void *board_fb_mem;
static u32 board_fb_palette[16];
static unsigned int board_fb_commits;

static struct board_record board_fb_commit_rec = {
	.name = "fb_commit",
};

/* The highest virtual height a put may set: the memory's, at least two. */
static u32 board_fb_max_yres_virtual(const struct fb_info *info)
{
	u32 lines = info->fix.smem_len / info->fix.line_length;

	return max(lines, 2 * info->var.yres);
}

static void board_fb_set_rgb565(struct fb_var_screeninfo *var)
{
	var->bits_per_pixel = 16;
	var->red = (struct fb_bitfield){ .offset = 11, .length = 5 };
	var->green = (struct fb_bitfield){ .offset = 5, .length = 6 };
	var->blue = (struct fb_bitfield){ .offset = 0, .length = 5 };
	var->transp = (struct fb_bitfield){ 0 };
	var->grayscale = 0;
}

/* The panel's size is its own: only the virtual height and offsets move. */
static int board_fb_check_var(struct fb_var_screeninfo *var,
			      struct fb_info *info)
{
	int ret = board_fb_fault_locked("FBIOPUT_VSCREENINFO",
					FBIOPUT_VSCREENINFO);

	if (ret < 0)
		return ret;
	var->xres = info->var.xres;
	var->yres = info->var.yres;
	var->xres_virtual = var->xres;
	if (var->yres_virtual < var->yres)
		var->yres_virtual = var->yres;
	if (var->yres_virtual > board_fb_max_yres_virtual(info))
		return -ENOMEM;
	var->xoffset = 0;
	if (var->yoffset > var->yres_virtual - var->yres)
		var->yoffset = 0;
	/* A pan by a put, to a page the memory does not hold. */
	if ((u64)(var->yoffset + var->yres) * info->fix.line_length >
	    info->fix.smem_len)
		return -EINVAL;
	board_fb_set_rgb565(var);
	return 0;
}

static int board_fb_set_par(struct fb_info *info)
{
	info->fix.line_length = info->var.xres_virtual * BOARD_FB_BYTES_PP;
	return 0;
}

static int board_fb_pan_display(struct fb_var_screeninfo *var,
				struct fb_info *info)
{
	u64 end = (u64)(var->yoffset + info->var.yres) * info->fix.line_length;
	int ret = board_fb_fault_locked("FBIOPAN_DISPLAY", FBIOPAN_DISPLAY);

	if (ret < 0)
		return ret;
	if (var->xoffset || end > info->fix.smem_len)
		return -EINVAL;
	return 0;
}

static int board_fb_setcolreg(unsigned int regno, unsigned int red,
			      unsigned int green, unsigned int blue,
			      unsigned int transp, struct fb_info *info)
{
	if (regno >= ARRAY_SIZE(board_fb_palette))
		return -EINVAL;
	board_fb_palette[regno] = ((red >> 11) << 11) | ((green >> 10) << 5) |
				  (blue >> 11);
	return 0;
}

static int board_fb_ioctl(struct fb_info *info, unsigned int cmd,
			  unsigned long arg)
{
	const char *call = cmd == BOARD_FB_COMMIT ? "FB_COMMIT" : "ioctl";
	int err, ret;

	/*
	 * A stalled request waits without the framebuffer's lock, which the
	 * core holds around it, as a driver waiting for the panel does: the
	 * snapshots and every other open of the display go on.
	 */
	if (board_fault_query(BOARD_FB_PATH, call, cmd, &err) ==
	    BOARD_FAULT_STALL) {
		unlock_fb_info(info);
		ret = board_fault(BOARD_FB_PATH, call, cmd);
		lock_fb_info(info);
	} else {
		ret = board_fault(BOARD_FB_PATH, call, cmd);
	}
	if (ret < 0)
		return ret;
	switch (cmd) {
	case BOARD_FB_COMMIT:
		if (arg != 0)
			return -EINVAL;
		board_fb_commits++;
		board_record_set(&board_fb_commit_rec, "%u", board_fb_commits);
		return 0;
	}
	return -ENOTTY;
}

static int board_fb_open(struct fb_info *info, int user)
{
	int err, ret;

	if (!user)
		return 0;
	/* A stalled open waits without the framebuffer's lock (see above). */
	if (board_fault_query(BOARD_FB_PATH, "open", 0, &err) !=
	    BOARD_FAULT_STALL)
		return board_fault_open(BOARD_FB_PATH);
	unlock_fb_info(info);
	ret = board_fault_open(BOARD_FB_PATH);
	lock_fb_info(info);
	return ret;
}

static int board_fb_mmap(struct fb_info *info, struct vm_area_struct *vma)
{
	int ret = board_fault(BOARD_FB_PATH, "mmap", 0);

	if (ret < 0)
		return ret;
	return remap_vmalloc_range(vma, board_fb_mem, vma->vm_pgoff);
}

static const struct fb_ops board_fb_ops = {
	.owner = THIS_MODULE,
	.fb_open = board_fb_open,
	.fb_read = fb_sys_read,
	.fb_write = fb_sys_write,
	.fb_check_var = board_fb_check_var,
	.fb_set_par = board_fb_set_par,
	.fb_setcolreg = board_fb_setcolreg,
	.fb_pan_display = board_fb_pan_display,
	.fb_fillrect = sys_fillrect,
	.fb_copyarea = sys_copyarea,
	.fb_imageblit = sys_imageblit,
	.fb_ioctl = board_fb_ioctl,
	.fb_mmap = board_fb_mmap,
};

static int board_fb_parse_mode(u32 *width, u32 *height)
{
	if (sscanf(fb_mode, "%ux%u", width, height) != 2 ||
	    *width < 16 || *width > 4096 || *height < 16 || *height > 4096) {
		pr_err("board: fb_mode \"%s\" is not WIDTHxHEIGHT\n", fb_mode);
		return -EINVAL;
	}
	if (fb_pages < 1 || fb_pages > 4) {
		pr_err("board: fb_pages %d is not 1 to 4\n", fb_pages);
		return -EINVAL;
	}
	return 0;
}

void board_fb_size(u32 *width, u32 *height)
{
	*width = board_fb ? board_fb->var.xres : 0;
	*height = board_fb ? board_fb->var.yres : 0;
}

int board_fb_init(void)
{
	struct fb_info *info;
	u32 width, height;
	unsigned long size;
	int ret;

	ret = board_fb_parse_mode(&width, &height);
	if (ret)
		return ret;
	size = (unsigned long)width * height * BOARD_FB_BYTES_PP * fb_pages;
	board_fb_mem = vmalloc_32_user(size);
	if (!board_fb_mem)
		return -ENOMEM;

	info = framebuffer_alloc(0, NULL);
	if (!info) {
		ret = -ENOMEM;
		goto free_mem;
	}
	info->fbops = &board_fb_ops;
	info->screen_base = (char __iomem *)board_fb_mem;
	info->screen_size = size;
	info->pseudo_palette = board_fb_palette;
	info->flags = FBINFO_DEFAULT | FBINFO_VIRTFB | FBINFO_HWACCEL_YPAN;

	strscpy(info->fix.id, "board-fb", sizeof(info->fix.id));
	info->fix.type = FB_TYPE_PACKED_PIXELS;
	info->fix.visual = FB_VISUAL_TRUECOLOR;
	info->fix.ypanstep = 1;
	info->fix.accel = FB_ACCEL_NONE;
	info->fix.smem_len = size;
	info->fix.line_length = width * BOARD_FB_BYTES_PP;

	info->var.xres = width;
	info->var.yres = height;
	info->var.xres_virtual = width;
	info->var.yres_virtual = height * fb_pages;
	info->var.activate = FB_ACTIVATE_NOW;
	info->var.height = -1;
	info->var.width = -1;
	info->var.vmode = FB_VMODE_NONINTERLACED;
	/* About 60 frames a second with small blanking intervals. */
	info->var.pixclock = div_u64(1000000000000ULL,
				    (u64)(width + 160) * (height + 40) * 60);
	info->var.left_margin = 80;
	info->var.right_margin = 40;
	info->var.hsync_len = 40;
	info->var.upper_margin = 20;
	info->var.lower_margin = 10;
	info->var.vsync_len = 10;
	board_fb_set_rgb565(&info->var);

	ret = fb_alloc_cmap(&info->cmap, 16, 0);
	if (ret)
		goto release;
	ret = board_record_add(&board_fb_commit_rec);
	if (ret)
		goto free_cmap;
	ret = register_framebuffer(info);
	if (ret)
		goto remove_rec;
	board_fb = info;
	fb_info(info, "board display %ux%u, RGB 565, %d page%s\n", width,
		height, fb_pages, fb_pages == 1 ? "" : "s");
	return 0;

remove_rec:
	board_record_remove(&board_fb_commit_rec);
free_cmap:
	fb_dealloc_cmap(&info->cmap);
release:
	framebuffer_release(info);
free_mem:
	vfree(board_fb_mem);
	return ret;
}

void board_fb_exit(void)
{
	unregister_framebuffer(board_fb);
	board_record_remove(&board_fb_commit_rec);
	fb_dealloc_cmap(&board_fb->cmap);
	framebuffer_release(board_fb);
	vfree(board_fb_mem);
}
