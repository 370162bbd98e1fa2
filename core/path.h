// path: the one place where file and device paths are turned into the names
// actually opened. The product opens every path exactly as written; test code
// may set a root directory under which fixtures stand in for /res, /data, /sys
// and /dev. Callers always log the path as written, never the resolved name.
#pragma once

#include <cstddef>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

// Test code only: every absolute path below resolves under root. Null or ""
// restores the real file system.
void path_set_root(const char *root);
const char *path_root();

// Writes the name to open for path into buf; returns buf, or null when it
// does not fit (errno ENAMETOOLONG).
const char *path_resolve(const char *path, char *buf, size_t size);

// Both open close-on-exec, whatever the flags or mode say.
int path_open(const char *path, int flags, mode_t mode = 0);
FILE *path_fopen(const char *path, const char *mode);
FILE *path_freopen(const char *path, const char *mode, FILE *stream);
DIR *path_opendir(const char *path);
int path_stat(const char *path, struct stat *st);
int path_access(const char *path, int mode);
// Removes the file; 0, or -1 with errno (ENOENT when there was none).
int path_unlink(const char *path);
