/*
 * A fault interposer, preloaded into a program under test: it makes one
 * chosen call fail, the program unchanged.
 *
 *   KORBO_FAULT=CALL:NTH:ERRNO   the NTH counted call of CALL fails with
 *                                that errno number
 *   KORBO_FAULT=CALL:NTH:short   the NTH call moves half its bytes (read:
 *                                none); a write's next call fails ENOSPC
 *   KORBO_FAULT=read:NTH:less    the NTH read delivers one byte less than
 *                                asked, and the file ends there
 *   KORBO_FAULT=close:NTH:swap   after the NTH close, the name NAME is
 *                                made a symbolic link to TARGET, as given
 *                                by KORBO_SWAP=NAME>TARGET (NAME=TARGET:
 *                                a hard link)
 *   KORBO_FAULT=open:NTH:swap    the same, just before the NTH open
 *   KORBO_FAULT=close:NTH:grow   after the NTH close, one byte is appended
 *                                to the file closed, as by another program
 *   KORBO_FAULT=write:NTH:zero   the NTH write takes no byte and reports
 *                                no error
 *   KORBO_NO_DEV_NULL=1          /dev/null cannot be opened
 *   KORBO_NO_HARD_LINKS=1        link() fails with EPERM, as on a file
 *                                system without hard links (FAT)
 *   KORBO_RENAME_FAILS=ERRNO     every rename() fails with that errno
 *   KORBO_SLOW_FSYNC_MS=N        each fsync() takes N ms, as on a memory
 *                                stick
 *
 * An ERRNO of 4 (EINTR) interrupts the call once, as a signal would.
 * CALL is one of open, read, write, lseek, fstat, close, malloc, pread. Only
 * calls on regular files count, and opens of paths outside /dev, so the
 * terminal and the loader do not shift the numbers.
 *
 *   KORBO_OPEN_FILES_REPORT=PATH  at exit, append to PATH the line "none"
 *                                 or the descriptors that the program
 *                                 opened and left open
 *   KORBO_TTY_OPENS_REPORT=PATH   at exit, append to PATH how often the
 *                                 program opened /dev/tty
 */
/* The interposer defines the plain and the 64-bit entry points side by
   side, so the plain names must not be redirected to the 64-bit ones. */
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);


static char fault_call[16];
static long fault_nth = -1;
static int fault_errno;
static int fault_short;
static int fault_less;
static int fault_swap;
static int fault_grow;
static int fault_zero;
static int no_dev_null;
static long tty_opens;
static int write_cut;
static int ended_fd = -1;

static int ready;

static void note_inherited(void);

static int (*real_open)(const char*, int, ...);
static int (*real_open64)(const char*, int, ...);
static ssize_t (*real_read)(int, void*, size_t);
static ssize_t (*real_write)(int, const void*, size_t);
static off_t (*real_lseek)(int, off_t, int);
static off_t (*real_lseek64)(int, off_t, int);
static int (*real_fstat)(int, struct stat*);
static int (*real_fstat64)(int, struct stat64*);
static int (*real_close)(int);
static ssize_t (*real_pread)(int, void*, size_t, off_t);
static ssize_t (*real_pread64)(int, void*, size_t, off64_t);

/* Before the program's main: the loader's and dlsym's own calls are not
   counted. */
__attribute__((constructor)) static void load_fault(void) {
    real_open = dlsym(RTLD_NEXT, "open");
    real_open64 = dlsym(RTLD_NEXT, "open64");
    real_read = dlsym(RTLD_NEXT, "read");
    real_write = dlsym(RTLD_NEXT, "write");
    real_lseek = dlsym(RTLD_NEXT, "lseek");
    real_lseek64 = dlsym(RTLD_NEXT, "lseek64");
    real_fstat = dlsym(RTLD_NEXT, "fstat");
    real_fstat64 = dlsym(RTLD_NEXT, "fstat64");
    real_close = dlsym(RTLD_NEXT, "close");
    real_pread = dlsym(RTLD_NEXT, "pread");
    real_pread64 = dlsym(RTLD_NEXT, "pread64");
    if (getenv("KORBO_OPEN_FILES_REPORT") != NULL)
        note_inherited();
    no_dev_null = getenv("KORBO_NO_DEV_NULL") != NULL;
    const char* setting = getenv("KORBO_FAULT");
    if (setting == NULL)
        return;
    const char* colon = strchr(setting, ':');
    if (colon == NULL || (size_t)(colon - setting) >= sizeof fault_call)
        return;
    memcpy(fault_call, setting, (size_t)(colon - setting));
    char* rest;
    fault_nth = strtol(colon + 1, &rest, 10);
    if (*rest == ':' && strcmp(rest + 1, "short") == 0)
        fault_short = 1;
    else if (*rest == ':' && strcmp(rest + 1, "less") == 0)
        fault_less = 1;
    else if (*rest == ':' && strcmp(rest + 1, "swap") == 0)
        fault_swap = 1;
    else if (*rest == ':' && strcmp(rest + 1, "grow") == 0)
        fault_grow = 1;
    else if (*rest == ':' && strcmp(rest + 1, "zero") == 0)
        fault_zero = 1;
    else if (*rest == ':')
        fault_errno = atoi(rest + 1);
    ready = 1;
}

/* The descriptors open before main: the program inherited them. */
static unsigned char inherited[1024];

static void note_inherited(void) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == NULL)
        return;
    for (struct dirent* entry; (entry = readdir(dir)) != NULL;) {
        int fd = atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != dirfd(dir) && fd < 1024)
            inherited[fd] = 1;
    }
    closedir(dir);
}

static void append_line(const char* path, const char* line) {
    int out = real_open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
        real_write(out, line, strlen(line));
        real_close(out);
    }
}

__attribute__((destructor)) static void report_tty_opens(void) {
    const char* path = getenv("KORBO_TTY_OPENS_REPORT");
    char line[32];
    snprintf(line, sizeof line, "%ld\n", tty_opens);
    if (path != NULL)
        append_line(path, line);
}

/* A program that closes what it opens has nothing of its own left open
   at its exit. */
__attribute__((destructor)) static void report_open_files(void) {
    const char* path = getenv("KORBO_OPEN_FILES_REPORT");
    if (path == NULL)
        return;
    char line[512] = "";
    DIR* dir = opendir("/proc/self/fd");
    if (dir == NULL)
        return;
    for (struct dirent* entry; (entry = readdir(dir)) != NULL;) {
        int fd = atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == dirfd(dir) || (fd < 1024 && inherited[fd]))
            continue;
        size_t used = strlen(line);
        snprintf(line + used, sizeof line - used, "%d ", fd);
    }
    closedir(dir);
    if (line[0] == '\0')
        strcpy(line, "none");
    strcat(line, "\n");
    append_line(path, line);
}

int link(const char* from, const char* to) {
    static int (*real_link)(const char*, const char*);
    if (getenv("KORBO_NO_HARD_LINKS") != NULL) {
        errno = EPERM;
        return -1;
    }
    if (real_link == NULL)
        real_link = dlsym(RTLD_NEXT, "link");
    return real_link(from, to);
}

int rename(const char* from, const char* to) {
    static int (*real_rename)(const char*, const char*);
    const char* fails = getenv("KORBO_RENAME_FAILS");
    if (fails != NULL) {
        errno = atoi(fails);
        return -1;
    }
    if (real_rename == NULL)
        real_rename = dlsym(RTLD_NEXT, "rename");
    return real_rename(from, to);
}

int fsync(int fd) {
    static int (*real_fsync)(int);
    const char* slow = getenv("KORBO_SLOW_FSYNC_MS");
    if (slow != NULL) {
        struct timespec wait = {atoi(slow) / 1000, (atoi(slow) % 1000) * 1000000L};
        while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    }
    if (real_fsync == NULL)
        real_fsync = dlsym(RTLD_NEXT, "fsync");
    return real_fsync(fd);
}

static int is_regular(int fd) {
    struct stat status;
    return syscall(SYS_fstat, fd, &status) == 0 && S_ISREG(status.st_mode);
}

/* 1 when this call is the chosen one: fail it. */
static int strikes(const char* call, int counted) {
    static long counts[9];
    static const char* names[9] = {"open",  "read",   "write", "lseek", "fstat",
                                   "close", "malloc", "pread"};
    if (!ready || !counted || strcmp(call, fault_call) != 0)
        return 0;
    for (int i = 0; names[i] != NULL; ++i)
        if (strcmp(names[i], call) == 0)
            return ++counts[i] == fault_nth;
    return 0;
}

static void swap_name(void);

static int do_open(int (*real)(const char*, int, ...), const char* path, int flags, mode_t mode) {
    if (strcmp(path, "/dev/tty") == 0)
        ++tty_opens;
    if (no_dev_null && strcmp(path, "/dev/null") == 0) {
        errno = ENOENT;
        return -1;
    }
    if (strikes("open", strncmp(path, "/dev/", 5) != 0)) {
        if (fault_swap) {
            swap_name();
            return real(path, flags, mode);
        }
        errno = fault_errno;
        return -1;
    }
    return real(path, flags, mode);
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & O_CREAT) ? (mode_t)va_arg(args, int) : 0;
    va_end(args);
    return do_open(real_open, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & O_CREAT) ? (mode_t)va_arg(args, int) : 0;
    va_end(args);
    return do_open(real_open64, path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t count) {
    if (fd == ended_fd)
        return 0;
    if (strikes("read", is_regular(fd))) {
        if (fault_short)
            return 0;
        if (fault_less) {
            ended_fd = fd;
            return real_read(fd, buffer, count > 0 ? count - 1 : 0);
        }
        errno = fault_errno;
        return -1;
    }
    return real_read(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    if (write_cut) {
        errno = ENOSPC;
        return -1;
    }
    if (strikes("write", is_regular(fd))) {
        if (fault_zero)
            return 0;
        if (!fault_short) {
            errno = fault_errno;
            return -1;
        }
        write_cut = 1;
        return real_write(fd, buffer, count / 2);
    }
    return real_write(fd, buffer, count);
}

static off_t do_lseek(off_t (*real)(int, off_t, int), int fd, off_t offset, int whence) {
    if (strikes("lseek", is_regular(fd))) {
        errno = fault_errno;
        return -1;
    }
    return real(fd, offset, whence);
}

off_t lseek(int fd, off_t offset, int whence) { return do_lseek(real_lseek, fd, offset, whence); }
off_t lseek64(int fd, off_t offset, int whence) { return do_lseek(real_lseek64, fd, offset, whence); }

static int do_fstat(int (*real)(int, struct stat*), int fd, struct stat* status) {
    if (strikes("fstat", is_regular(fd))) {
        errno = fault_errno;
        return -1;
    }
    return real(fd, status);
}

int fstat(int fd, struct stat* status) { return do_fstat(real_fstat, fd, status); }
int fstat64(int fd, struct stat64* status) {
    if (strikes("fstat", is_regular(fd))) {
        errno = fault_errno;
        return -1;
    }
    return real_fstat64(fd, status);
}

/* KORBO_SWAP=NAME>TARGET makes NAME a symbolic link to TARGET,
   KORBO_SWAP=NAME=TARGET a hard link. */
static void swap_name(void) {
    const char* setting = getenv("KORBO_SWAP");
    const char* mark = setting != NULL ? strpbrk(setting, ">=") : NULL;
    if (mark == NULL)
        return;
    char name[4096];
    snprintf(name, sizeof name, "%.*s", (int)(mark - setting), setting);
    unlink(name);
    if (*mark == '>')
        symlink(mark + 1, name);
    else
        link(mark + 1, name);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    if (strikes("pread", is_regular(fd))) {
        errno = fault_errno;
        return -1;
    }
    return real_pread(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    if (strikes("pread", is_regular(fd))) {
        errno = fault_errno;
        return -1;
    }
    return real_pread64(fd, buffer, count, offset);
}

int close(int fd) {
    int struck = strikes("close", is_regular(fd));
    if (struck && fault_swap) {
        int closed = real_close(fd);
        swap_name();
        return closed;
    }
    if (struck && fault_grow) {
        char link[64], name[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t length = readlink(link, name, sizeof name - 1);
        int closed = real_close(fd);
        if (length > 0) {
            name[length] = '\0';
            int other = real_open(name, O_WRONLY | O_APPEND);
            if (other >= 0) {
                real_write(other, "!", 1);
                real_close(other);
            }
        }
        return closed;
    }
    if (struck) {
        /* The descriptor is gone all the same, as after a failed close
           on a real system. */
        real_close(fd);
        errno = fault_errno;
        return -1;
    }
    return real_close(fd);
}

#ifndef FAULT_INJECT_NO_MALLOC
/* A sanitizer's allocator cannot be replaced: its builds go without. */
void* malloc(size_t size) {
    if (strikes("malloc", 1)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}
#endif
