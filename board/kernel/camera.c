// SPDX-License-Identifier: GPL-2.0
/*
 * The board's two cameras, /dev/video0 (front) and /dev/video1 (back): V4L2
 * capture devices that stream into overlay memory, that is into ION blocks
 * named by their physical addresses (the buffer's m.offset), as the boards'
 * camera drivers do. They offer a few sizes in NV12 and fill 30 frames a
 * second with a moving test pattern of their own: colour bars sliding to
 * the left on camera 0, a drifting checkerboard on camera 1.
 *
 * Requests: QUERYCAP, TRY_FMT, S_FMT, G_FMT, REQBUFS (V4L2_MEMORY_OVERLAY
 * only, at most four buffers), QUERYBUF, QBUF, DQBUF, STREAMON, STREAMOFF;
 * poll says a filled buffer is waiting (POLLIN), or POLLERR while not
 * streaming, as the V4L2 core does. A short DQBUF answers a frame of half
 * its length (bytesused); a stalled poll never sees a frame.
 *
 * The kernel log says "board_cam: videoN closed, N frames filled" at each
 * close.
 *
 * Records: /proc/board/video0 and video1, "open|closed FORMAT WxH streaming
 * on|off frames N".
 */
#include <linux/fs.h>
#include <linux/jiffies.h>
#include <linux/ktime.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/poll.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/videodev2.h>
#include <linux/wait.h>
#include <linux/workqueue.h>
#include <media/v4l2-ioctl.h>

#include "board.h"

#define CAM_BUFFERS	4
#define CAM_FPS		30

struct cam_size {
	u32 w, h;
};

/* In increasing size; TRY_FMT answers the first that holds the request. */
static const struct cam_size cam_sizes[] = {
	{ 320, 240 }, { 640, 480 }, { 800, 600 }, { 1280, 720 }, { 1600, 1200 },
};

enum cam_buf_state { BUF_IDLE, BUF_QUEUED, BUF_DONE };

struct cam_buf {
	enum cam_buf_state state;
	u32 phys;
	struct board_ion_block *block;
	u32 sequence;
	u64 timestamp_ns;
};

struct board_cam {
	int index;
	const char *card;
	char node[8];
	char path[16];			/* as the program opens it */
	struct miscdevice misc;
	struct board_record rec;
	struct mutex lock;		/* everything below */
	wait_queue_head_t done_wait;
	bool open;
	u32 width, height;
	u32 set_w, set_h;		/* S_FMT's answer, when set (0: as asked) */
	unsigned int count;
	struct cam_buf bufs[CAM_BUFFERS];
	u8 queue[CAM_BUFFERS], queued;	/* queued buffers, oldest first */
	u8 done[CAM_BUFFERS], ndone;	/* filled buffers, oldest first */
	bool streaming;
	struct delayed_work work;
	u64 stream_start;		/* jiffies of STREAMON */
	u32 sequence, ticks;
	unsigned long frames;
};

static struct board_cam cams[2];

/* The frame last handed to the program, for the overlay's records. */
static DEFINE_SPINLOCK(cam_last_lock);
static struct board_cam_frame cam_last;

void board_cam_last_frame(struct board_cam_frame *f)
{
	spin_lock(&cam_last_lock);
	*f = cam_last;
	spin_unlock(&cam_last_lock);
}

/* ---- The test patterns --------------------------------------------------- */

static const u8 bar_y[8] = { 235, 210, 170, 145, 106, 81, 41, 16 };
static const u8 bar_u[8] = { 128, 16, 166, 54, 202, 90, 240, 128 };
static const u8 bar_v[8] = { 128, 146, 16, 34, 222, 240, 110, 128 };

/*
 * Frame sequence of camera cam, w x h NV12. A fine ripple on the luma gives
 * the scaler something to interpolate.
 */
void board_cam_pattern(int cam, u32 seq, u32 w, u32 h, u8 *frame)
{
	u8 *uv = frame + (size_t)w * h;
	u32 x, y, bar_w = max(w / 8, 1U);

	for (y = 0; y < h; y++) {
		u8 *row = frame + (size_t)y * w;

		for (x = 0; x < w; x++) {
			if (cam == 0) {
				u32 bar = ((x + 4 * seq) / bar_w) % 8;

				row[x] = bar_y[bar] - ((x + y) & 7);
			} else {
				u32 cell = (((x + 3 * seq) >> 5) ^ ((y + 2 * seq) >> 5)) & 1;

				row[x] = (cell ? 200 : 48) + ((x ^ y) & 7);
			}
		}
	}
	for (y = 0; y < h / 2; y++) {
		u8 *row = uv + (size_t)y * w;

		for (x = 0; x + 1 < w; x += 2) {
			if (cam == 0) {
				u32 bar = ((x + 4 * seq) / bar_w) % 8;

				row[x] = bar_u[bar];
				row[x + 1] = bar_v[bar];
			} else {
				u32 cell = (((x + 3 * seq) >> 5) ^ ((2 * y + 2 * seq) >> 5)) & 1;

				row[x] = cell ? 90 : 160;
				row[x + 1] = cell ? 200 : 110;
			}
		}
	}
}

/* ---- State ---------------------------------------------------------------- */

static void cam_record_update(struct board_cam *c)
{
	board_record_set(&c->rec, "%s NV12 %ux%u streaming %s frames %lu",
			 c->open ? "open" : "closed", c->width, c->height,
			 c->streaming ? "on" : "off", c->frames);
}

static void cam_drop_buffers(struct board_cam *c)
{
	unsigned int i;

	for (i = 0; i < CAM_BUFFERS; i++) {
		if (c->bufs[i].block)
			board_ion_put(c->bufs[i].block);
		c->bufs[i] = (struct cam_buf){ 0 };
	}
	c->count = 0;
	c->queued = 0;
	c->ndone = 0;
}

static void cam_schedule(struct board_cam *c)
{
	u64 due = c->stream_start +
		  div_u64((u64)(c->ticks + 1) * HZ, CAM_FPS);
	u64 now = get_jiffies_64();

	schedule_delayed_work(&c->work, due > now ? (unsigned long)(due - now) : 0);
}

/* One frame time: the oldest queued buffer gets the next frame. */
static void cam_tick(struct work_struct *work)
{
	struct board_cam *c = container_of(to_delayed_work(work),
					   struct board_cam, work);
	struct cam_buf *b;
	unsigned int i;

	mutex_lock(&c->lock);
	if (!c->streaming) {
		mutex_unlock(&c->lock);
		return;
	}
	c->ticks++;
	if (c->queued) {
		i = c->queue[0];
		memmove(c->queue, c->queue + 1, --c->queued);
		b = &c->bufs[i];
		board_cam_pattern(c->index, c->sequence, c->width, c->height,
				  board_ion_vaddr(b->block));
		b->sequence = c->sequence++;
		b->timestamp_ns = ktime_get_ns();
		b->state = BUF_DONE;
		c->done[c->ndone++] = i;
		c->frames++;
		wake_up_interruptible(&c->done_wait);
	}
	if ((c->ticks % CAM_FPS) == 0)
		cam_record_update(c);
	cam_schedule(c);
	mutex_unlock(&c->lock);
}

static void cam_stream_off(struct board_cam *c)
{
	unsigned int i;

	c->streaming = false;
	for (i = 0; i < c->count; i++)
		c->bufs[i].state = BUF_IDLE;
	c->queued = 0;
	c->ndone = 0;
	wake_up_interruptible(&c->done_wait);
}

/* ---- Requests --------------------------------------------------------- */

static void cam_fit_format(struct v4l2_pix_format *pix)
{
	const struct cam_size *s = &cam_sizes[ARRAY_SIZE(cam_sizes) - 1];
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(cam_sizes); i++) {
		if (cam_sizes[i].w >= pix->width && cam_sizes[i].h >= pix->height) {
			s = &cam_sizes[i];
			break;
		}
	}
	pix->width = s->w;
	pix->height = s->h;
	pix->pixelformat = V4L2_PIX_FMT_NV12;
	pix->field = V4L2_FIELD_NONE;
	pix->bytesperline = s->w;
	pix->sizeimage = s->w * s->h * 3 / 2;
	pix->colorspace = V4L2_COLORSPACE_SMPTE170M;
}

static long cam_querycap(struct board_cam *c, void __user *arg)
{
	struct v4l2_capability cap = { 0 };

	strscpy(cap.driver, "board_cam", sizeof(cap.driver));
	strscpy(cap.card, c->card, sizeof(cap.card));
	snprintf(cap.bus_info, sizeof(cap.bus_info), "platform:board-cam%d",
		 c->index);
	cap.version = 0x00010002;
	cap.device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
	cap.capabilities = cap.device_caps | V4L2_CAP_DEVICE_CAPS;
	return copy_to_user(arg, &cap, sizeof(cap)) ? -EFAULT : 0;
}

static long cam_format(struct board_cam *c, unsigned int cmd, void __user *arg)
{
	struct v4l2_format f;

	if (copy_from_user(&f, arg, sizeof(f)))
		return -EFAULT;
	if (f.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
		return -EINVAL;
	if (cmd == VIDIOC_G_FMT) {
		f.fmt.pix.width = c->width;
		f.fmt.pix.height = c->height;
	}
	/* A sensor that sets a mode of its own, whatever was asked. */
	if (cmd == VIDIOC_S_FMT && c->set_w) {
		f.fmt.pix.width = c->set_w;
		f.fmt.pix.height = c->set_h;
	}
	cam_fit_format(&f.fmt.pix);
	if (cmd == VIDIOC_S_FMT) {
		if (c->streaming || c->count)
			return -EBUSY;
		c->width = f.fmt.pix.width;
		c->height = f.fmt.pix.height;
		cam_record_update(c);
	}
	return copy_to_user(arg, &f, sizeof(f)) ? -EFAULT : 0;
}

static long cam_reqbufs(struct board_cam *c, void __user *arg)
{
	struct v4l2_requestbuffers r;

	if (copy_from_user(&r, arg, sizeof(r)))
		return -EFAULT;
	if (r.type != V4L2_BUF_TYPE_VIDEO_CAPTURE ||
	    r.memory != V4L2_MEMORY_OVERLAY)
		return -EINVAL;
	if (c->streaming)
		return -EBUSY;
	cam_drop_buffers(c);
	c->count = min_t(u32, r.count, CAM_BUFFERS);
	r.count = c->count;
	return copy_to_user(arg, &r, sizeof(r)) ? -EFAULT : 0;
}

static void cam_fill_buffer(struct board_cam *c, unsigned int i,
			    struct v4l2_buffer *b)
{
	struct cam_buf *cb = &c->bufs[i];

	b->index = i;
	b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
	b->memory = V4L2_MEMORY_OVERLAY;
	b->field = V4L2_FIELD_NONE;
	b->length = c->width * c->height * 3 / 2;
	b->m.offset = cb->phys;
	b->flags = cb->state == BUF_QUEUED ? V4L2_BUF_FLAG_QUEUED :
		   cb->state == BUF_DONE ? V4L2_BUF_FLAG_DONE : 0;
}

/*
 * A 32-bit program with a 32-bit time_t sends the buffer record with a
 * 32-bit timestamp, under request numbers of that size; the kernel's V4L2
 * core takes both layouts, and so does this device.
 */
static bool cam_buf_time32(unsigned int cmd)
{
	return cmd == VIDIOC_QUERYBUF_TIME32 || cmd == VIDIOC_QBUF_TIME32 ||
	       cmd == VIDIOC_DQBUF_TIME32;
}

static int cam_buf_get(struct v4l2_buffer *b, unsigned int cmd,
		       void __user *arg)
{
	struct v4l2_buffer_time32 t;

	if (!cam_buf_time32(cmd))
		return copy_from_user(b, arg, sizeof(*b)) ? -EFAULT : 0;
	if (copy_from_user(&t, arg, sizeof(t)))
		return -EFAULT;
	memset(b, 0, sizeof(*b));
	b->index = t.index;
	b->type = t.type;
	b->bytesused = t.bytesused;
	b->flags = t.flags;
	b->field = t.field;
	b->timestamp.tv_sec = t.timestamp.tv_sec;
	b->timestamp.tv_usec = t.timestamp.tv_usec;
	b->timecode = t.timecode;
	b->sequence = t.sequence;
	b->memory = t.memory;
	b->m.offset = t.m.offset;
	b->length = t.length;
	b->reserved2 = t.reserved2;
	b->request_fd = t.request_fd;
	return 0;
}

static int cam_buf_put(const struct v4l2_buffer *b, unsigned int cmd,
		       void __user *arg)
{
	struct v4l2_buffer_time32 t;

	if (!cam_buf_time32(cmd))
		return copy_to_user(arg, b, sizeof(*b)) ? -EFAULT : 0;
	memset(&t, 0, sizeof(t));
	t.index = b->index;
	t.type = b->type;
	t.bytesused = b->bytesused;
	t.flags = b->flags;
	t.field = b->field;
	t.timestamp.tv_sec = b->timestamp.tv_sec;
	t.timestamp.tv_usec = b->timestamp.tv_usec;
	t.timecode = b->timecode;
	t.sequence = b->sequence;
	t.memory = b->memory;
	t.m.offset = b->m.offset;
	t.length = b->length;
	t.reserved2 = b->reserved2;
	t.request_fd = b->request_fd;
	return copy_to_user(arg, &t, sizeof(t)) ? -EFAULT : 0;
}

static long cam_querybuf(struct board_cam *c, struct v4l2_buffer *bp)
{
	struct v4l2_buffer b = *bp;

	if (b.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b.index >= c->count)
		return -EINVAL;
	cam_fill_buffer(c, b.index, &b);
	*bp = b;
	return 0;
}

static long cam_qbuf(struct board_cam *c, struct v4l2_buffer *bp)
{
	struct board_ion_block *block;
	struct v4l2_buffer b = *bp;
	struct cam_buf *cb;
	size_t len = (size_t)c->width * c->height * 3 / 2;

	if (b.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b.index >= c->count ||
	    b.memory != V4L2_MEMORY_OVERLAY || !len)
		return -EINVAL;
	cb = &c->bufs[b.index];
	if (cb->state != BUF_IDLE)
		return -EINVAL;
	/* Overlay memory: the frame goes to the block at that address. */
	block = board_ion_get_phys(b.m.offset, len);
	if (!block)
		return -EINVAL;
	if (cb->block)
		board_ion_put(cb->block);
	cb->block = block;
	cb->phys = b.m.offset;
	cb->state = BUF_QUEUED;
	c->queue[c->queued++] = b.index;
	cam_fill_buffer(c, b.index, &b);
	*bp = b;
	return 0;
}

static long cam_dqbuf(struct board_cam *c, struct file *file,
		      struct v4l2_buffer *bp)
{
	struct board_cam_frame last;
	struct v4l2_buffer b = *bp;
	struct cam_buf *cb;
	unsigned int i;
	u32 ns;
	int ret;

	if (b.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
		return -EINVAL;
	while (c->streaming && !c->ndone) {
		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		mutex_unlock(&c->lock);
		ret = wait_event_interruptible(c->done_wait,
					       !c->streaming || c->ndone);
		mutex_lock(&c->lock);
		if (ret)
			return ret;
	}
	if (!c->streaming)
		return -EINVAL;
	i = c->done[0];
	memmove(c->done, c->done + 1, --c->ndone);
	cb = &c->bufs[i];
	cb->state = BUF_IDLE;
	cam_fill_buffer(c, i, &b);
	b.flags |= V4L2_BUF_FLAG_DONE;
	b.bytesused = b.length;
	b.sequence = cb->sequence;
	/* 64-bit division through the helpers: 32-bit ARM has no divide. */
	b.timestamp.tv_sec = div_u64_rem(cb->timestamp_ns, NSEC_PER_SEC, &ns);
	b.timestamp.tv_usec = ns / NSEC_PER_USEC;
	last = (struct board_cam_frame){ .camera = c->index, .sequence = cb->sequence,
					 .width = c->width, .height = c->height };
	spin_lock(&cam_last_lock);
	cam_last = last;
	spin_unlock(&cam_last_lock);
	*bp = b;
	return 0;
}

static long cam_buffer_request(struct board_cam *c, struct file *file,
			       unsigned int cmd, void __user *arg, bool shorter)
{
	struct v4l2_buffer b;
	long ret;

	ret = cam_buf_get(&b, cmd, arg);
	if (ret)
		return ret;
	switch (cmd) {
	case VIDIOC_QUERYBUF:
	case VIDIOC_QUERYBUF_TIME32:
		ret = cam_querybuf(c, &b);
		break;
	case VIDIOC_QBUF:
	case VIDIOC_QBUF_TIME32:
		ret = cam_qbuf(c, &b);
		break;
	default:
		ret = cam_dqbuf(c, file, &b);
		if (!ret && shorter)
			b.bytesused /= 2;
	}
	return ret ? ret : cam_buf_put(&b, cmd, arg);
}

static long cam_stream(struct board_cam *c, unsigned int cmd, void __user *arg)
{
	int type;

	if (get_user(type, (int __user *)arg))
		return -EFAULT;
	if (type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
		return -EINVAL;
	if (cmd == VIDIOC_STREAMON) {
		if (!c->count)
			return -EINVAL;
		if (!c->streaming) {
			c->streaming = true;
			c->stream_start = get_jiffies_64();
			c->ticks = 0;
			cam_schedule(c);
		}
	} else {
		cam_stream_off(c);
	}
	cam_record_update(c);
	return 0;
}

static const char *cam_request_name(unsigned int cmd)
{
	switch (cmd) {
	case VIDIOC_QUERYCAP:
		return "VIDIOC_QUERYCAP";
	case VIDIOC_TRY_FMT:
		return "VIDIOC_TRY_FMT";
	case VIDIOC_S_FMT:
		return "VIDIOC_S_FMT";
	case VIDIOC_G_FMT:
		return "VIDIOC_G_FMT";
	case VIDIOC_REQBUFS:
		return "VIDIOC_REQBUFS";
	case VIDIOC_QUERYBUF:
	case VIDIOC_QUERYBUF_TIME32:
		return "VIDIOC_QUERYBUF";
	case VIDIOC_QBUF:
	case VIDIOC_QBUF_TIME32:
		return "VIDIOC_QBUF";
	case VIDIOC_DQBUF:
	case VIDIOC_DQBUF_TIME32:
		return "VIDIOC_DQBUF";
	case VIDIOC_STREAMON:
		return "VIDIOC_STREAMON";
	case VIDIOC_STREAMOFF:
		return "VIDIOC_STREAMOFF";
	}
	return "ioctl";
}

static long cam_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct board_cam *c = file->private_data;
	void __user *uarg = (void __user *)arg;
	long ret;
	int fault;

	fault = board_fault(c->path, cam_request_name(cmd), cmd);
	if (fault < 0)
		return fault;
	mutex_lock(&c->lock);
	switch (cmd) {
	case VIDIOC_QUERYCAP:
		ret = cam_querycap(c, uarg);
		break;
	case VIDIOC_TRY_FMT:
	case VIDIOC_S_FMT:
	case VIDIOC_G_FMT:
		ret = cam_format(c, cmd, uarg);
		break;
	case VIDIOC_REQBUFS:
		ret = cam_reqbufs(c, uarg);
		break;
	case VIDIOC_QUERYBUF:
	case VIDIOC_QUERYBUF_TIME32:
	case VIDIOC_QBUF:
	case VIDIOC_QBUF_TIME32:
	case VIDIOC_DQBUF:
	case VIDIOC_DQBUF_TIME32:
		ret = cam_buffer_request(c, file, cmd, uarg,
					 fault == BOARD_FAULT_SHORT);
		break;
	case VIDIOC_STREAMON:
	case VIDIOC_STREAMOFF:
		ret = cam_stream(c, cmd, uarg);
		break;
	default:
		ret = -ENOTTY;
	}
	mutex_unlock(&c->lock);
	return ret;
}

static int cam_open(struct inode *inode, struct file *file)
{
	struct board_cam *c = container_of(file->private_data,
					   struct board_cam, misc);
	int ret = board_fault_open(c->path);

	if (ret)
		return ret;
	mutex_lock(&c->lock);
	if (c->open) {
		ret = -EBUSY;
	} else {
		c->open = true;
		file->private_data = c;
		cam_record_update(c);
	}
	mutex_unlock(&c->lock);
	return ret;
}

static int cam_release(struct inode *inode, struct file *file)
{
	struct board_cam *c = file->private_data;

	mutex_lock(&c->lock);
	cam_stream_off(c);
	mutex_unlock(&c->lock);
	cancel_delayed_work_sync(&c->work);
	mutex_lock(&c->lock);
	cam_drop_buffers(c);
	c->open = false;
	cam_record_update(c);
	pr_info("board_cam: %s closed, %lu frames filled\n", c->node, c->frames);
	mutex_unlock(&c->lock);
	return 0;
}

static __poll_t cam_poll(struct file *file, poll_table *wait)
{
	struct board_cam *c = file->private_data;
	__poll_t mask = 0;
	int err;

	switch (board_fault_query(c->path, "poll", 0, &err)) {
	case BOARD_FAULT_GONE:
		return EPOLLERR | EPOLLHUP;
	case BOARD_FAULT_FAIL:
		return EPOLLERR;
	case BOARD_FAULT_STALL:
		/* The frames never seem to come; the poll's time-out ends it. */
		return 0;
	default:
		break;
	}
	poll_wait(file, &c->done_wait, wait);
	mutex_lock(&c->lock);
	if (!c->streaming)
		mask = EPOLLERR;
	else if (c->ndone)
		mask = EPOLLIN | EPOLLRDNORM;
	mutex_unlock(&c->lock);
	return mask;
}

static const struct file_operations cam_fops = {
	.owner = THIS_MODULE,
	.open = cam_open,
	.poll = cam_poll,
	.release = cam_release,
	.unlocked_ioctl = cam_ioctl,
};

static void cam_remove(int n)
{
	while (n-- > 0) {
		misc_deregister(&cams[n].misc);
		board_record_remove(&cams[n].rec);
	}
}

/*
 * Written "s_fmt WxH": S_FMT answers the listed size that holds W x H,
 * whatever it is asked; "s_fmt off" answers as asked again.
 */
static int cam_record_store(struct board_record *rec, const char *text)
{
	struct board_cam *c = container_of(rec, struct board_cam, rec);
	u32 w, h;

	if (!strcmp(text, "s_fmt off")) {
		w = 0;
		h = 0;
	} else if (sscanf(text, "s_fmt %ux%u", &w, &h) != 2 || !w || !h) {
		return -EINVAL;
	}
	mutex_lock(&c->lock);
	c->set_w = w;
	c->set_h = h;
	mutex_unlock(&c->lock);
	return 0;
}

int board_camera_init(void)
{
	static const char *const cards[] = { "board front camera",
					     "board back camera" };
	int i, ret;

	for (i = 0; i < ARRAY_SIZE(cams); i++) {
		struct board_cam *c = &cams[i];

		c->index = i;
		c->card = cards[i];
		snprintf(c->node, sizeof(c->node), "video%d", i);
		snprintf(c->path, sizeof(c->path), "/dev/%s", c->node);
		c->misc = (struct miscdevice){ .minor = MISC_DYNAMIC_MINOR,
					       .name = c->node,
					       .fops = &cam_fops,
					       .mode = 0666 };
		c->rec = (struct board_record){ .name = c->node,
						.store = cam_record_store };
		mutex_init(&c->lock);
		init_waitqueue_head(&c->done_wait);
		INIT_DELAYED_WORK(&c->work, cam_tick);
		c->width = 640;
		c->height = 480;
		ret = board_record_add(&c->rec);
		if (ret)
			goto undo;
		ret = misc_register(&c->misc);
		if (ret) {
			board_record_remove(&c->rec);
			goto undo;
		}
		cam_record_update(c);
	}
	return 0;
undo:
	cam_remove(i);
	return ret;
}

void board_camera_exit(void)
{
	cam_remove(ARRAY_SIZE(cams));
}
