// Fuzz target for the configuration script: any bytes go through the parser;
// every block it returns is checked for a sound layout, installed, and every
// key in it is fetched with outputs of several sizes. The outputs are heap
// arrays of exactly the size given, so a write past them is a sanitizer
// report; a broken layout rule is a trap.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/script.h"

#define CHECK(cond)              \
    do {                         \
        if (!(cond))             \
            __builtin_trap();    \
    } while (0)

// The parser and the fetches log on stdout; the fuzzer reports on stderr.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
    return 0;
}

static void check_layout(const int32_t *block, size_t bytes)
{
    CHECK(bytes % 4 == 0);
    size_t words = bytes / 4;
    int32_t main_count = block[0];
    CHECK(main_count >= 1 && main_count <= SCRIPT_MAX_MAIN_KEYS);
    CHECK(block[1] == 1 && block[2] == 0 && block[3] == 0);
    size_t keys_start = SCRIPT_HEADER_WORDS + SCRIPT_MAIN_KEY_WORDS * static_cast<size_t>(main_count);
    CHECK(keys_start <= words);

    size_t key_total = 0;
    for (int i = 0; i < main_count; i++) {
        ScriptMainKey mk;
        memcpy(&mk, block + SCRIPT_HEADER_WORDS + SCRIPT_MAIN_KEY_WORDS * i, sizeof(mk));
        CHECK(mk.name[SCRIPT_NAME_BYTES - 1] == '\0');
        CHECK(mk.key_count >= 0);
        CHECK(static_cast<size_t>(mk.first_key) == keys_start + SCRIPT_SUB_KEY_WORDS * key_total);
        key_total += static_cast<size_t>(mk.key_count);
    }
    CHECK(key_total <= SCRIPT_MAX_KEYS);
    size_t pool = keys_start + SCRIPT_SUB_KEY_WORDS * key_total;
    CHECK(pool <= words);

    // Values lie in file order, packed without gaps, up to the block's end.
    size_t next = pool;
    for (size_t j = 0; j < key_total; j++) {
        ScriptSubKey k;
        memcpy(&k, block + keys_start + SCRIPT_SUB_KEY_WORDS * j, sizeof(k));
        CHECK(k.name[SCRIPT_NAME_BYTES - 1] == '\0');
        uint32_t kind = static_cast<uint32_t>(k.pattern) >> 16, count = static_cast<uint32_t>(k.pattern) & 0xFFFF;
        CHECK(static_cast<size_t>(k.value) == next);
        switch (kind) {
        case SCRIPT_KIND_INT: CHECK(count == 1); break;
        case SCRIPT_KIND_STRING: CHECK(count <= 32); break;
        case SCRIPT_KIND_PORT: CHECK(count == 6); break;
        case SCRIPT_KIND_REJECTED: CHECK(count == 0); break;
        default: CHECK(false);
        }
        next += count;
    }
    CHECK(next == words);
}

static void fetch_all(const int32_t *block)
{
    static constexpr int sizes[] = {0, 1, 2, 7, 33};
    int32_t main_count = block[0];
    CHECK(script_main_key_count() == main_count);
    for (int i = 0; i < main_count; i++) {
        char name[SCRIPT_NAME_BYTES];
        CHECK(script_main_key_name(i, name) == 0);
        ScriptMainKey mk;
        memcpy(&mk, block + SCRIPT_HEADER_WORDS + SCRIPT_MAIN_KEY_WORDS * i, sizeof(mk));
        CHECK(memcmp(name, mk.name, sizeof(name)) == 0);
        for (int j = 0; j < mk.key_count; j++) {
            ScriptSubKey k;
            memcpy(&k, block + mk.first_key + SCRIPT_SUB_KEY_WORDS * j, sizeof(k));
            for (int n : sizes) {
                int32_t *out = static_cast<int32_t *>(malloc(n ? sizeof(int32_t) * static_cast<size_t>(n) : 1));
                CHECK(script_fetch(name, k.name, out, n) == 0);
                free(out);
            }
        }
    }
    int32_t word;
    script_fetch("rtc", "module_args", &word, 1);
    CHECK(script_main_key_name(main_count, nullptr) == -1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so that reading past the text is caught.
    char *text = static_cast<char *>(malloc(size ? size : 1));
    memcpy(text, data, size);
    int32_t *block = __parse_script(text, size);
    free(text);
    if (!block)
        return 0;
    size_t bytes = script_block_size(block);
    check_layout(block, bytes);
    // The same check against an exact-size copy: nothing reads past the end.
    int32_t *exact = static_cast<int32_t *>(malloc(bytes));
    memcpy(exact, block, bytes);
    free(block);
    CHECK(script_init(exact) == 0);
    fetch_all(exact);
    script_reset();
    free(exact);
    return 0;
}
