// fuzz_util: what the fuzz targets share: the product's log lines sent to
// /dev/null, a temporary directory standing in for the board's file system,
// files written into it, and an input cut into parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/path.h"

#define CHECK(cond)              \
    do {                         \
        if (!(cond))             \
            __builtin_trap();    \
    } while (0)

// The product logs on stdout; the fuzzer reports on stderr.
inline void fuzz_quiet_stdout()
{
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
}

// The fuzzer's own directory, removed with all it holds when the fuzzer
// exits (a crash leaves it, beside the crashing input).
inline std::string &fuzz_dir_name()
{
    static std::string name;
    return name;
}

inline int fuzz_dir_remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}

inline void fuzz_dir_remove()
{
    if (!fuzz_dir_name().empty())
        nftw(fuzz_dir_name().c_str(), fuzz_dir_remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// Makes a fresh directory under TMPDIR (else /tmp), to be removed at exit;
// returns its name.
inline std::string fuzz_dir_make()
{
    const char *tmp = getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/pcba-fuzz-XXXXXX";
    if (!mkdtemp(name.data()))
        abort();
    fuzz_dir_name() = name;
    atexit(fuzz_dir_remove);
    return name;
}

// Makes a fresh directory and points the path helper at it; returns its name.
inline std::string fuzz_root_make()
{
    std::string dir = fuzz_dir_make();
    path_set_root(dir.c_str());
    return dir;
}

// Makes the directories of a board path under the root.
inline void fuzz_mkdirs(const std::string &root, const std::string &board_dir)
{
    std::string p = root;
    size_t at = 1;
    while (at <= board_dir.size()) {
        size_t slash = board_dir.find('/', at);
        if (slash == std::string::npos)
            slash = board_dir.size();
        p = root + board_dir.substr(0, slash);
        mkdir(p.c_str(), 0755);
        at = slash + 1;
    }
}

// Writes bytes to a board path under the root, replacing the file.
inline void fuzz_write(const std::string &root, const char *board_path, const void *data, size_t size)
{
    std::string p = root + board_path;
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        abort();
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, at, size);
        if (n <= 0)
            abort();
        at += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

// The input cut at each NUL byte into at most count parts (the last keeps
// the rest, NULs and all); missing parts are empty.
inline std::vector<std::string> fuzz_split(const uint8_t *data, size_t size, size_t count)
{
    std::vector<std::string> parts;
    const char *at = reinterpret_cast<const char *>(data);
    const char *end = at + size;
    while (parts.size() + 1 < count) {
        const char *nul = static_cast<const char *>(memchr(at, '\0', static_cast<size_t>(end - at)));
        if (!nul)
            break;
        parts.emplace_back(at, nul);
        at = nul + 1;
    }
    parts.emplace_back(at, end);
    parts.resize(count);
    return parts;
}

// An exact-size heap copy of text with its terminator, so that reading past
// the end is caught.
inline char *fuzz_cstr(const std::string &text)
{
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}
