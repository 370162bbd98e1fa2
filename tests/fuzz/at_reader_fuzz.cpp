// Fuzz target for the SIM item's AT reader: the input, cut at every 0xFF
// byte, is what successive reads of the modem's port return; the reader's
// line splitting takes them as it takes the port's reads.
#include "items/sim.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_quiet_stdout();
    return 0;
}

// A line handed out lies inside the buffer, is terminated there, and holds
// no line end.
static void check_line(const AtLineBuffer *b, const char *line)
{
    CHECK(line >= b->text && line <= b->text + AT_LINE_BYTES);
    size_t len = strlen(line);
    CHECK(line + len <= b->text + AT_LINE_BYTES);
    CHECK(!memchr(line, '\r', len) && !memchr(line, '\n', len));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static AtLineBuffer b;
    at_line_reset(&b);
    size_t at = 0;
    while (at < size) {
        const uint8_t *cut = static_cast<const uint8_t *>(memchr(data + at, 0xFF, size - at));
        size_t chunk = cut ? static_cast<size_t>(cut - (data + at)) : size - at;
        // Take every line already buffered before the next read, as the
        // reader does.
        for (;;) {
            char *line = at_line_next(&b);
            if (!line)
                break;
            check_line(&b, line);
        }
        size_t left = chunk;
        const uint8_t *from = data + at;
        while (left > 0) {
            char *to;
            size_t room = at_line_room(&b, &to);
            CHECK(room >= 1 && room <= AT_LINE_BYTES);
            CHECK(to >= b.text && to + room <= b.text + AT_LINE_BYTES);
            // A read returns at most what fits; the rest comes in the next.
            size_t n = left < room ? left : room;
            memcpy(to, from, n);
            from += n;
            left -= n;
            char *line = at_line_added(&b, n);
            while (line) {
                check_line(&b, line);
                line = at_line_next(&b);
            }
        }
        at += chunk + (cut ? 1 : 0);
    }
    return 0;
}
