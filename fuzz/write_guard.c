#define _GNU_SOURCE
#include "write_guard.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char guard_allowed[PATH_MAX];
static int guard_armed;

void write_guard_arm(const char* allowed) {
    snprintf(guard_allowed, sizeof guard_allowed, "%s", allowed);
    guard_armed = 1;
}

void write_guard_disarm(void) {
    guard_armed = 0;
}

/* The directory a relative path is taken against: the working directory or an open one. */
static int base_of(int dirfd, char* out) {
    if (dirfd == AT_FDCWD) return getcwd(out, PATH_MAX) ? 0 : -1;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    ssize_t n = readlink(link, out, PATH_MAX - 1);
    if (n < 0) return -1;
    out[n] = '\0';
    return 0;
}

/* The path the call would touch: its parent resolved (links included), then its last name. */
static void resolve(int dirfd, const char* path, char* out) {
    char joined[PATH_MAX * 2];
    if (path[0] == '/') {
        snprintf(joined, sizeof joined, "%s", path);
    } else {
        char base[PATH_MAX];
        if (base_of(dirfd, base) != 0) strcpy(base, "/<unknown>");
        snprintf(joined, sizeof joined, "%s/%s", base, path);
    }
    size_t len = strlen(joined);
    while (len > 1 && joined[len - 1] == '/') joined[--len] = '\0';
    char* slash = strrchr(joined, '/');
    const char* leaf = slash + 1;
    if (strcmp(leaf, "..") == 0 || strcmp(leaf, ".") == 0 || *leaf == '\0') {
        if (!realpath(joined, out)) snprintf(out, PATH_MAX, "%s", joined);
        return;
    }
    *slash = '\0';
    char parent[PATH_MAX];
    if (!realpath(*joined ? joined : "/", parent)) snprintf(parent, sizeof parent, "%s", joined);
    snprintf(out, PATH_MAX, "%s/%s", strcmp(parent, "/") == 0 ? "" : parent, leaf);
}

static void check_call(int dirfd, const char* path, const char* call, int directory_is_harmless) {
    if (!guard_armed || !path) return;
    char target[PATH_MAX];
    resolve(dirfd, path, target);
    size_t n = strlen(guard_allowed);
    if (strncmp(target, guard_allowed, n) == 0 && (target[n] == '\0' || target[n] == '/')) return;
    /* mkdir of an existing directory, or opening one for writing, fails and changes nothing. */
    struct stat st;
    if (directory_is_harmless && lstat(target, &st) == 0 && S_ISDIR(st.st_mode)) return;
    fprintf(stderr, "write guard: %s(\"%s\") reaches %s, outside %s\n", call, path, target,
            guard_allowed);
    abort();
}

static void check(int dirfd, const char* path, const char* call) {
    check_call(dirfd, path, call, 0);
}

static int writes(int flags) {
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0;
}

/* The next definition in lookup order (the sanitizer's interceptor, then the C library's),
 * looked up once per function. */
#define REAL(name)                                                                  \
    ({                                                                              \
        static __typeof__(&name) real_##name;                                       \
        if (!real_##name) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name); \
        real_##name;                                                                \
    })

#define OPEN_LIKE(name)                                          \
    int name(const char* path, int flags, ...) {                 \
        mode_t mode = 0;                                         \
        if (flags & (O_CREAT | __O_TMPFILE)) {                   \
            va_list args;                                        \
            va_start(args, flags);                               \
            mode = va_arg(args, mode_t);                         \
            va_end(args);                                        \
        }                                                        \
        if (writes(flags)) check_call(AT_FDCWD, path, #name, 1); \
        return REAL(name)(path, flags, mode);                    \
    }
OPEN_LIKE(open)
OPEN_LIKE(open64)

#define OPENAT_LIKE(name)                                     \
    int name(int dirfd, const char* path, int flags, ...) {   \
        mode_t mode = 0;                                      \
        if (flags & (O_CREAT | __O_TMPFILE)) {                \
            va_list args;                                     \
            va_start(args, flags);                            \
            mode = va_arg(args, mode_t);                      \
            va_end(args);                                     \
        }                                                     \
        if (writes(flags)) check_call(dirfd, path, #name, 1); \
        return REAL(name)(dirfd, path, flags, mode);          \
    }
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)

int creat(const char* path, mode_t mode) {
    check(AT_FDCWD, path, "creat");
    return REAL(creat)(path, mode);
}

FILE* fopen(const char* path, const char* mode) {
    if (strpbrk(mode, "wa+")) check(AT_FDCWD, path, "fopen");
    return REAL(fopen)(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    if (strpbrk(mode, "wa+")) check(AT_FDCWD, path, "fopen64");
    return REAL(fopen64)(path, mode);
}

int mkdir(const char* path, mode_t mode) {
    check_call(AT_FDCWD, path, "mkdir", 1);
    return REAL(mkdir)(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
    check_call(dirfd, path, "mkdirat", 1);
    return REAL(mkdirat)(dirfd, path, mode);
}

int chmod(const char* path, mode_t mode) {
    check(AT_FDCWD, path, "chmod");
    return REAL(chmod)(path, mode);
}

int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
    check(dirfd, path, "fchmodat");
    return REAL(fchmodat)(dirfd, path, mode, flags);
}

int truncate(const char* path, off_t length) {
    check(AT_FDCWD, path, "truncate");
    return REAL(truncate)(path, length);
}

int unlink(const char* path) {
    check(AT_FDCWD, path, "unlink");
    return REAL(unlink)(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
    check(dirfd, path, "unlinkat");
    return REAL(unlinkat)(dirfd, path, flags);
}

int rmdir(const char* path) {
    check(AT_FDCWD, path, "rmdir");
    return REAL(rmdir)(path);
}

int rename(const char* from, const char* to) {
    check(AT_FDCWD, from, "rename");
    check(AT_FDCWD, to, "rename");
    return REAL(rename)(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
    check(fromfd, from, "renameat");
    check(tofd, to, "renameat");
    return REAL(renameat)(fromfd, from, tofd, to);
}

int symlink(const char* target, const char* path) {
    check(AT_FDCWD, path, "symlink");
    return REAL(symlink)(target, path);
}

int symlinkat(const char* target, int dirfd, const char* path) {
    check(dirfd, path, "symlinkat");
    return REAL(symlinkat)(target, dirfd, path);
}

int link(const char* from, const char* to) {
    check(AT_FDCWD, to, "link");
    return REAL(link)(from, to);
}

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
    check(tofd, to, "linkat");
    return REAL(linkat)(fromfd, from, tofd, to, flags);
}
