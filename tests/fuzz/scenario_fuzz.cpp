// Fuzz target for the emulated board's scenario reader: any bytes as a
// scenario file are read into steps, every bad line reported; the steps
// read are rows of the step table and their texts stay within their
// buffers.
#include "board/driver/driver.h"
#include "tests/fuzz/fuzz_util.h"

static std::string file;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_stdout();
    file = fuzz_dir_make() + "/fuzz.scn";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size))
        abort();
    close(fd);
    // The reader reports bad lines on stderr, which the fuzzer keeps for
    // its own reports: silenced while it reads.
    int saved = dup(STDERR_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDERR_FILENO);
    close(null_fd);
    steps_clear();
    load_steps(file.c_str());
    dup2(saved, STDERR_FILENO);
    close(saved);
    CHECK(step_total() >= 0 && step_total() <= MAX_STEPS);
    for (int i = 0; i < step_total(); i++) {
        const Step &st = step_at(i);
        CHECK(memchr(st.text, '\0', sizeof(st.text)) != nullptr);
        CHECK(memchr(st.path, '\0', sizeof(st.path)) != nullptr);
        CHECK(st.count >= 0 && st.count <= MAX_POINTS * 2);
        CHECK(st.def != nullptr && step_find(st.def->word) == st.def);
    }
    return 0;
}
