// pcba-script: looks at a configuration script the way the program parses it.
//   pcba-script block FILE   writes the script block, byte for byte, to stdout
//   pcba-script dump FILE    lists every main key with its keys and values
// The parser's log lines go to stderr so that stdout carries only the result.
// Exit status: 0 done, 1 the script did not parse or output failed, 2 usage.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/script.h"

static void usage()
{
    fprintf(stderr, "usage: pcba-script block FILE   (the script block, binary, on stdout)\n"
                    "       pcba-script dump FILE    (main keys, keys and values, as text)\n");
}

// Parses path with the program's loader while descriptor 1 points at stderr.
// Returns the block and the descriptor that is the real stdout.
static int32_t *load_quietly(const char *path, int *out_fd)
{
    fflush(stdout);
    *out_fd = dup(STDOUT_FILENO);
    if (*out_fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        perror("pcba-script: dup");
        return nullptr;
    }
    int32_t *block = script_load(path);
    fflush(stdout);
    return block;
}

static int write_all(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Text of a name or string in double quotes: bytes that a terminal shows as
// they are (UTF-8 included), escapes for quotes, backslashes and controls.
static void print_quoted(FILE *out, const char *bytes, size_t n)
{
    while (n > 0 && bytes[n - 1] == '\0')
        n--;
    fputc('"', out);
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\')
            fprintf(out, "\\%c", c);
        else if (c < 0x20 || c == 0x7f)
            fprintf(out, "\\x%02x", c);
        else
            fputc(c, out);
    }
    fputc('"', out);
}

static void dump_key(FILE *out, const int32_t *block, const ScriptSubKey &k)
{
    int kind = static_cast<int>(static_cast<uint32_t>(k.pattern) >> 16);
    int words = static_cast<int>(static_cast<uint32_t>(k.pattern) & 0xFFFF);
    const int32_t *value = block + k.value;
    fputs("    ", out);
    print_quoted(out, k.name, sizeof(k.name));
    switch (kind) {
    case SCRIPT_KIND_INT:
        fprintf(out, " = integer %d (0x%x)\n", value[0], static_cast<unsigned>(value[0]));
        break;
    case SCRIPT_KIND_STRING:
        fputs(" = string ", out);
        print_quoted(out, reinterpret_cast<const char *>(value), static_cast<size_t>(words) * 4);
        fprintf(out, " (%d word%s)\n", words, words == 1 ? "" : "s");
        break;
    case SCRIPT_KIND_PORT:
        fprintf(out, " = port group %d pin %d fields %d %d %d %d\n", value[0], value[1], value[2], value[3],
                value[4], value[5]);
        break;
    case SCRIPT_KIND_REJECTED:
        fputs(" = rejected port value (no words)\n", out);
        break;
    default:
        fprintf(out, " = unknown kind %d (%d words)\n", kind, words);
        break;
    }
}

static void dump_block(FILE *out, const int32_t *block)
{
    int main_count = block[0];
    fprintf(out, "script V%d.%d.%d, %d main key%s, %zu bytes\n", block[1], block[2], block[3], main_count,
            main_count == 1 ? "" : "s", script_block_size(block));
    for (int i = 0; i < main_count; i++) {
        ScriptMainKey mk;
        memcpy(&mk, block + SCRIPT_HEADER_WORDS + SCRIPT_MAIN_KEY_WORDS * i, sizeof(mk));
        fputs("[", out);
        print_quoted(out, mk.name, sizeof(mk.name));
        fprintf(out, "] %d key%s\n", mk.key_count, mk.key_count == 1 ? "" : "s");
        for (int j = 0; j < mk.key_count; j++) {
            ScriptSubKey k;
            memcpy(&k, block + mk.first_key + SCRIPT_SUB_KEY_WORDS * j, sizeof(k));
            dump_key(out, block, k);
        }
    }
}

int main(int argc, char **argv)
{
    if (argc != 3 || (strcmp(argv[1], "block") != 0 && strcmp(argv[1], "dump") != 0)) {
        usage();
        return 2;
    }
    int out_fd;
    int32_t *block = load_quietly(argv[2], &out_fd);
    if (!block) {
        fprintf(stderr, "pcba-script: %s does not parse\n", argv[2]);
        return 1;
    }
    int rc = 0;
    if (strcmp(argv[1], "block") == 0) {
        rc = write_all(out_fd, block, script_block_size(block));
    } else {
        FILE *out = fdopen(out_fd, "w");
        if (!out) {
            rc = -1;
        } else {
            dump_block(out, block);
            if (fflush(out) != 0 || ferror(out))
                rc = -1;
        }
    }
    if (rc != 0)
        perror("pcba-script: writing stdout");
    free(block);
    return rc == 0 ? 0 : 1;
}
