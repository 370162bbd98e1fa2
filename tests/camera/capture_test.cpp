// Capture: opening and querying the camera, the frame memory from ION (and
// its undoing), the size choice, and the negotiation, on fake drivers.
#include <gtest/gtest.h>

#include <set>

#include "tests/camera/fake_camera.h"

namespace {

class CameraCapture : public testing::Test {
protected:
    TestRoot root;
    fake::Console console;
    CameraState *s = camera_state();

    void SetUp() override
    {
        root = test_root_make();
        fake::reset(root, {"/dev/video0", "/dev/video1", "/dev/ion", "/dev/graphics/fb1"});
        camera_dev_name_set(0);
        console.start(root);
    }
    void TearDown() override
    {
        TaskStop();
        camera_release_frames();
        console.stop();
        camera_set_device_ops(nullptr);
        test_root_remove(root);
    }
    void expect_no_frame_memory()
    {
        for (int i = 0; i < CAMERA_BUFFERS; i++) {
            EXPECT_EQ(s->preview_buffers[i].phys, 0u) << i;
            EXPECT_EQ(s->preview_buffers[i].virt, nullptr) << i;
            EXPECT_EQ(s->display_buffers[i].virt, nullptr) << i;
            EXPECT_EQ(s->display_buffers[i].fd, -1) << i;
        }
        EXPECT_EQ(s->ion_fd, -1);
        EXPECT_EQ(s->pmem_fd, -1);
    }
};

struct SizeCase {
    std::vector<CameraSize> sizes;
    int w, h;          // wanted
    int want_w, want_h;
    const char *line;
};

TEST_F(CameraCapture, SizeChoiceTakesTheNearestAreaAndTiesToTheEarlier)
{
    const SizeCase cases[] = {
        {{{640, 480}, {1280, 720}}, 640, 480, 640, 480, "selectPreferedDrvSize:prefer res (640x480)\n"},
        // 640 x 160 away against 1280 x 720 - 640 x 320.
        {{{640, 480}, {1280, 720}}, 640, 320, 640, 480, "selectPreferedDrvSize:prefer res (640x480)\n"},
        {{{352, 288}, {640, 480}}, 512, 400, 640, 480, "selectPreferedDrvSize:prefer res (640x480)\n"},
        // Both 30,000 pixels from 400 x 300: the earlier stays.
        {{{300, 300}, {500, 300}}, 400, 300, 300, 300, "selectPreferedDrvSize:prefer res (300x300)\n"},
        {{{500, 300}, {300, 300}}, 400, 300, 500, 300, "selectPreferedDrvSize:prefer res (500x300)\n"},
        // Ratios 10122 and 122 (176 x 144): exactly 10,000 apart still counts,
        // 10,001 does not.
        {{{176, 144}}, 10122, 100, 176, 144, "selectPreferedDrvSize:prefer res (176x144)\n"},
        {{{176, 144}}, 10123, 100, 10123, 100, "WARINING:have not select preferred res!!\n"},
        // Nothing within 8,000,000 pixels, nothing within the ratio, nothing at all.
        {{{176, 144}}, 4000, 3000, 4000, 3000, "WARINING:have not select preferred res!!\n"},
        {{{176, 144}}, 20000, 1, 20000, 1, "WARINING:have not select preferred res!!\n"},
        {{}, 512, 400, 512, 400, "WARINING:have not select preferred res!!\n"},
    };
    for (const SizeCase &c : cases) {
        s->supported_count = static_cast<int>(c.sizes.size());
        for (size_t i = 0; i < c.sizes.size(); i++)
            s->supported_sizes[i] = c.sizes[i];
        int w = c.w, h = c.h;
        size_t before = console.text().size();
        EXPECT_EQ(selectPreferedDrvSize(&w, &h, s->supported_count), 0);
        EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
        EXPECT_EQ(console.text().substr(before), c.line);
    }
    // Only the first n entries count.
    s->supported_sizes[0] = {320, 240};
    s->supported_sizes[1] = {640, 480};
    int w = 640, h = 480;
    selectPreferedDrvSize(&w, &h, 1);
    EXPECT_EQ(w, 320);
}

struct CardCase {
    const char *card;
    uint32_t version;
    uint32_t format;
    const char *kind, *version_line;
};

TEST_F(CameraCapture, CreateNamesTheCameraAndPicksTheFormatFromTheVersion)
{
    const CardCase cases[] = {
        {"ov5640 front", 0x00020103, V4L2_PIX_FMT_NV12, "it is a front camera \n!\n",
         "Current camera driver version: 2.1.3 \n"},
        {"back-gc0308", 1, V4L2_PIX_FMT_YUV420, "it is a back camera \n!\n", "Current camera driver version: 0.0.1 \n"},
        {"uvcvideo", 0x00060100, V4L2_PIX_FMT_NV12, "it is a usb camera \n!\n",
         "Current camera driver version: 6.1.0 \n"},
    };
    for (const CardCase &c : cases) {
        fake::video[0].card = c.card;
        fake::video[0].version = c.version;
        size_t before = console.text().size();
        ASSERT_EQ(CameraCreate(), 0);
        EXPECT_EQ(s->camera_pixel_format, c.format) << c.card;
        fake::expect_in_order(console.text().substr(before),
                              {"open the camera\tdevice:/dev/video0 success\n", c.kind, c.version_line,
                               "default as qv30 platform\n"});
        TaskStop();   // closes the device, so that the next create opens it
    }
    // The frame memory was allocated once, by the first create.
    EXPECT_EQ(fake::ion.allocs, 8);
}

TEST_F(CameraCapture, PlatformProbeTakesTheWritableModuleDirectory)
{
    test_root_write(root, "/sys/module/qv30_camera_oneframe/parameters", "");
    ASSERT_EQ(CameraCreate(), 0);
    EXPECT_EQ(s->camera_platform_new, 1);
    EXPECT_NE(console.text().find("it is qv30 platform!\n"), std::string::npos);
    test_root_write(root, "/sys/module/qv29_camera_oneframe/parameters", "");
    ASSERT_EQ(CameraCreate(), 0);
    EXPECT_EQ(s->camera_platform_new, 0);
    EXPECT_NE(console.text().find("it is qv29 platform!\n"), std::string::npos);
}

TEST_F(CameraCapture, CreateAllocatesFourCaptureAndFourOverlayFramesOnce)
{
    ASSERT_EQ(CameraCreate(), 0);
    std::set<uint32_t> phys;
    for (int i = 0; i < CAMERA_BUFFERS; i++) {
        ASSERT_NE(s->preview_buffers[i].virt, nullptr);
        ASSERT_NE(s->display_buffers[i].virt, nullptr);
        EXPECT_GE(s->display_buffers[i].fd, 0);
        EXPECT_EQ(s->preview_buffers[i].virt[0x100000 - 1], 0);
        phys.insert(s->preview_buffers[i].phys);
    }
    EXPECT_EQ(phys.size(), 4u);
    EXPECT_EQ(phys.count(0), 0u);
    // Every handle was freed again; the mappings keep the memory.
    EXPECT_EQ(fake::ion.frees, 8);
    EXPECT_TRUE(fake::ion.handles.empty());
    EXPECT_EQ(fake::ion.customs, 4);
    std::string text = console.text();
    char line[128];
    snprintf(line, sizeof(line), "CameraCreate: Successfully allocated 0x100000 bytes, mIonFd=%d, SharedFd=%d\n",
             s->ion_fd, s->preview_buffers[3].fd);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    snprintf(line, sizeof(line),
             "CameraCreate: Successfully allocated 0x100000 bytes, mIonFd=%d, SharedFd_display=%d\n", s->ion_fd,
             s->display_buffers[0].fd);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    ASSERT_EQ(CameraCreate(), 0);
    EXPECT_EQ(fake::ion.allocs, 8);
}

struct IonFailure {
    unsigned long request;
    int on_call;
    const char *line;
    int result;
};

TEST_F(CameraCapture, FailedAllocationIsUndoneAndTriedAgainFromScratch)
{
    const IonFailure cases[] = {
        {ION_IOC_ALLOC, 3, "CameraCreate: ION_IOC_ALLOC failed to alloc 0x100000 bytes with error - Cannot allocate memory\n",
         -ENOMEM},
        {ION_IOC_ALLOC, 6, "CameraCreate: ION_IOC_ALLOC failed to alloc 0x100000 bytes with error - Cannot allocate memory\n",
         -ENOMEM},
        {ION_IOC_MAP, 5, "CameraCreate: ION_IOC_MAP failed with error - Cannot allocate memory\n", -ENOMEM},
        {ION_IOC_CUSTOM, 2, " ion get phys_data fail !!!!\n", -1},
    };
    for (const IonFailure &c : cases) {
        {
            std::lock_guard<std::mutex> hold(fake::lock);
            fake::ion.fail_request = c.request;
            fake::ion.fail_on_call = c.on_call;
            fake::ion.failing_calls = 0;
        }
        size_t before = console.text().size();
        EXPECT_EQ(CameraCreate(), c.result) << c.line;
        EXPECT_NE(console.text().find(c.line, before), std::string::npos) << console.text().substr(before);
        expect_no_frame_memory();
        // The handle of the failing block is freed as well.
        EXPECT_TRUE(fake::ion.handles.empty()) << c.line;
    }
    {
        std::lock_guard<std::mutex> hold(fake::lock);
        fake::ion.fail_request = 0;
    }
    int allocs = fake::ion.allocs;
    ASSERT_EQ(CameraCreate(), 0);
    EXPECT_EQ(fake::ion.allocs - allocs, 8);
    EXPECT_NE(s->preview_buffers[0].phys, 0u);
}

// Boards without ION: the one PMEM region is cut into the four capture
// frames; there is no overlay memory.
TEST_F(CameraCapture, PmemRegionHoldsTheFourCaptureFrames)
{
    test_root_write(root, "/dev/pmem_cam", "");
    std::string pmem = test_root_path(root, "/dev/pmem_cam");
    ASSERT_EQ(truncate(pmem.c_str(), 0x300000), 0);
    fake::pmem_fails = true;
    EXPECT_LT(CameraCreate(), 0);
    EXPECT_NE(console.text().find(" PMEM_GET_PHY_ADDR failed, limp mode\n"), std::string::npos);
    expect_no_frame_memory();

    fake::pmem_fails = false;
    ASSERT_EQ(CameraCreate(), 0);
    for (int i = 0; i < CAMERA_BUFFERS; i++) {
        EXPECT_EQ(s->preview_buffers[i].phys, 0x20000000u + i * 0xC0000u) << i;
        EXPECT_EQ(s->preview_buffers[i].virt, s->preview_buffers[0].virt + i * 0xC0000) << i;
        EXPECT_EQ(s->display_buffers[i].virt, nullptr) << i;
    }
    EXPECT_GT(s->pmem_fd, 0);
    EXPECT_EQ(s->ion_fd, -1);
    EXPECT_EQ(fake::ion.allocs, 0);
    camera_release_frames();
    expect_no_frame_memory();
}

TEST_F(CameraCapture, MissingAllocatorFailsTheCreate)
{
    unlink(test_root_path(root, "/dev/ion").c_str());
    EXPECT_EQ(CameraCreate(), -1);
    EXPECT_NE(console.text().find("CameraCreate: Failed to open ion device - No such file or directory\n"),
              std::string::npos)
        << console.text();
    expect_no_frame_memory();
}

TEST_F(CameraCapture, MissingCameraFailsTheOpen)
{
    unlink(test_root_path(root, "/dev/video0").c_str());
    EXPECT_EQ(CameraCreate(), -1);
    EXPECT_EQ(s->camera_fd, 0);
    EXPECT_NE(console.text().find(" Could not open the camera  device:/dev/video0\n"), std::string::npos);
}

TEST_F(CameraCapture, StartNegotiatesTheSizeAndQueuesThePhysicalAddresses)
{
    ASSERT_EQ(CameraCreate(), 0);
    uint32_t addresses[CAMERA_BUFFERS];
    for (int i = 0; i < CAMERA_BUFFERS; i++)
        addresses[i] = s->preview_buffers[i].phys;
    for (int window_h : {480, 320}) {
        size_t before = console.text().size();
        ASSERT_EQ(CameraStart(addresses, CAMERA_BUFFERS, 640, window_h), 0);
        EXPECT_EQ(s->capture_w, 640);
        EXPECT_EQ(s->capture_h, 480);
        EXPECT_EQ(fake::video[0].fmt_w, 640u);
        EXPECT_EQ(fake::video[0].fmt_h, 480u);
        EXPECT_TRUE(fake::video[0].streaming);
        EXPECT_EQ(fake::video[0].phys, std::vector<uint32_t>(addresses, addresses + 4));
        EXPECT_EQ(fake::video[0].queued.size(), 4u);
        // 1280 x 720 is taken by the driver but does not fit a 1 MiB frame.
        fake::expect_in_order(console.text().substr(before),
                              {"wXy = 640X480\n", "wXy = 1280X720 is larger than the frame memory\n",
                               "selectPreferedDrvSize:prefer res (640x480)\n", "creqbuf.count = 4\n"});
        EXPECT_EQ(s->supported_count, 1);
    }
}

TEST_F(CameraCapture, OversizedMaximumIsCappedAndEveryCandidateTried)
{
    fake::video[0].max_w = 4000;
    fake::video[0].max_h = 3000;
    fake::video[0].sizes = {{176, 144},  {320, 240},   {352, 288},   {640, 480},  {720, 480},   {800, 600},
                            {1024, 768}, {1280, 720},  {1280, 960},  {1600, 1200}, {2048, 1536}, {2592, 1944}};
    ASSERT_EQ(CameraCreate(), 0);
    uint32_t addresses[CAMERA_BUFFERS] = {1, 2, 3, 4};
    ASSERT_EQ(CameraStart(addresses, CAMERA_BUFFERS, 512, 400), 0);
    EXPECT_EQ(fake::video[0].try_fmt_calls, 13);
    std::string text = console.text();
    EXPECT_NE(text.find("Camera driver support maximum resolution(4000x3000) is overflow 8Mega!\n"),
              std::string::npos);
    fake::expect_in_order(text, {"wXy = 176X144\n", "wXy = 800X600\n", "wXy = 1024X768 is larger",
                                 "wXy = 2592X1944 is larger", "selectPreferedDrvSize:prefer res (640x480)\n"});
    EXPECT_EQ(s->supported_count, 6);
}

struct SetSizeCase {
    uint32_t answer_w, answer_h;   // what S_FMT answers for 640 x 480
    int result;
    int capture_w, capture_h;
    const char *line;
};

// The driver may answer S_FMT with another size than asked: frames come in
// the size it answers, which must fit the frame memory.
TEST_F(CameraCapture, StartTakesTheSizeTheDriverAnswers)
{
    const SetSizeCase cases[] = {
        {640, 480, 0, 640, 480, "creqbuf.count = 4\n"},
        {800, 600, 0, 800, 600, "CameraStart: VIDIOC_S_FMT answered 800x600 for 640x480\n"},
        {320, 240, 0, 320, 240, "CameraStart: VIDIOC_S_FMT answered 320x240 for 640x480\n"},
        // 1280 x 720 needs 1,382,400 bytes of a 1 MiB block.
        {1280, 720, -1, 0, 0, "wXy = 1280X720 is larger than the frame memory\n"},
    };
    for (const SetSizeCase &c : cases) {
        fake::reset(root, {"/dev/video0", "/dev/ion"});
        camera_dev_name_set(0);
        fake::video[0].set_w = c.answer_w;
        fake::video[0].set_h = c.answer_h;
        ASSERT_EQ(CameraCreate(), 0);
        uint32_t addresses[CAMERA_BUFFERS];
        for (int i = 0; i < CAMERA_BUFFERS; i++)
            addresses[i] = s->preview_buffers[i].phys;
        size_t before = console.text().size();
        EXPECT_EQ(CameraStart(addresses, CAMERA_BUFFERS, 640, 480), c.result) << c.answer_w;
        std::string text = console.text().substr(before);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        if (c.result == 0) {
            EXPECT_EQ(s->capture_w, c.capture_w);
            EXPECT_EQ(s->capture_h, c.capture_h);
            EXPECT_TRUE(fake::video[0].streaming);
        } else {
            EXPECT_EQ(s->camera_fd, 0) << "a refused start closes the camera";
            EXPECT_EQ(fake::video[0].reqbufs_memory, 0u) << "no buffers are asked for";
        }
        TaskStop();
        camera_release_frames();
    }
}

struct StartFailure {
    unsigned long request;
    const char *line;
};

// Every request of the start can fail: the start says which, closes the
// camera and fails.
TEST_F(CameraCapture, EachFailingStartRequestClosesTheCamera)
{
    const StartFailure cases[] = {
        {VIDIOC_S_FMT, " Failed to set VIDIOC_S_FMT\n"},
        {VIDIOC_REQBUFS, "CameraStart VIDIOC_REQBUFS Failed\n"},
        {VIDIOC_QUERYBUF, "CameraStart VIDIOC_QUERYBUF Failed\n"},
        {VIDIOC_QBUF, "CameraStart CameraStart VIDIOC_QBUF Failed\n"},
        {VIDIOC_STREAMON, "CameraStart VIDIOC_STREAMON Failed\n"},
    };
    for (const StartFailure &c : cases) {
        fake::reset(root, {"/dev/video0", "/dev/ion"});
        camera_dev_name_set(0);
        ASSERT_EQ(CameraCreate(), 0);
        uint32_t addresses[CAMERA_BUFFERS];
        for (int i = 0; i < CAMERA_BUFFERS; i++)
            addresses[i] = s->preview_buffers[i].phys;
        fake::failing_request = c.request;
        size_t before = console.text().size();
        EXPECT_EQ(CameraStart(addresses, CAMERA_BUFFERS, 640, 480), -1) << c.line;
        EXPECT_NE(console.text().find(c.line, before), std::string::npos) << c.line;
        EXPECT_EQ(s->camera_fd, 0) << c.line;
        EXPECT_FALSE(fake::video[0].streaming) << c.line;
        fake::failing_request = 0;
        camera_release_frames();
    }
    // The capability query of the create.
    fake::reset(root, {"/dev/video0", "/dev/ion"});
    camera_dev_name_set(0);
    fake::failing_request = VIDIOC_QUERYCAP;
    EXPECT_LT(CameraCreate(), 0);
    EXPECT_NE(console.text().find("Error opening device unable to query device.\n"), std::string::npos);
    fake::failing_request = 0;
}

TEST_F(CameraCapture, StartWithoutAddressesClosesTheCamera)
{
    ASSERT_EQ(CameraCreate(), 0);
    ASSERT_GT(s->camera_fd, 0);
    EXPECT_EQ(CameraStart(nullptr, 4, 512, 400), -1);
    EXPECT_EQ(s->camera_fd, 0);
    EXPECT_NE(console.text().find(" Video Buf is NULL\n"), std::string::npos);
}

TEST_F(CameraCapture, StopWithoutPreviewDoesNotWaitAndClosesWhatIsOpen)
{
    ASSERT_EQ(CameraCreate(), 0);
    ASSERT_EQ(DispCreate(512, 0, 512, 400), 0);
    EXPECT_EQ(TaskStop(), 0);
    EXPECT_EQ(fake::sleeps, 0);
    EXPECT_EQ(s->camera_fd, 0);
    EXPECT_EQ(s->disp_fd, -1);
    EXPECT_EQ(fake::overlay.layer_off, 1);
    EXPECT_EQ(s->task_stop_request, 1);
    fake::expect_in_order(console.text(), {"Close disp\n", "\nTaskStop: stop ok!\n"});
}

}  // namespace
