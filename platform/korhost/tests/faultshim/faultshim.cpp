// A fault injector for the tests, loaded with LD_PRELOAD into the program
// under test: it fails the N-th call of one kind on files below given
// folders, so that a test can walk a writer through every file call it
// makes. Calls on other files (Qt's own, the loader's, the terminal) pass
// untouched and are not counted.
//
// Environment:
//   FAULT_DIRS   folders, separated by ':'; only calls on files below them
//                count (for a descriptor, the file it names now)
//   FAULT_CALL   the kind: write (also pwrite, writev, fwrite and fflush of
//                a stream), pwrite, writev, fsync, fdatasync, rename (also
//                renameat, renameat2), renameat, linkat, close (also fclose),
//                ftruncate, fchmod (also chmod, fchmodat), open (also openat,
//                creat), syncrange (sync_file_range), sync (fsync and
//                fdatasync counted as one kind)
//   FAULT_N      which call of that kind fails, from 1; "N+": every call
//                from the N-th on (a disk that keeps failing)
//   FAULT_ERRNO  ENOSPC, EIO, EDQUOT, EINTR, or "short": a write or pwrite
//                takes half of what it was given (no error); other kinds
//                are not touched then
//   FAULT_REPORT a file (outside FAULT_DIRS) that gets the line
//                "KIND N ERRNO CALL PATH\n" when the fault was injected (PATH:
//                the file or folder of the call); absent
//                when the run never reached the N-th call
//   FAULT_COUNT  a file that gets, at exit, one line "KIND COUNT" for every
//                kind: how many calls of each a run makes (no fault then)
//   FAULT_CLOCK  seconds since 1970: the wall clock (clock_gettime of
//                CLOCK_REALTIME, gettimeofday, time) stands still there, so
//                that files that record when they were written compare
//                byte for byte; the monotonic clocks run on
// A failing close and fclose release the descriptor first, as Linux does
// (the descriptor is gone after EINTR too); every other failing call does
// nothing.

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <stdio_ext.h>
#include <unistd.h>

namespace {

enum Kind { Write, Pwrite, Writev, Fsync, Fdatasync, Rename, Renameat, Linkat, Close, Ftruncate, Fchmod, Open, SyncRange, Sync, Kinds };
const char* const kNames[Kinds] = {"write",    "pwrite", "writev", "fsync",     "fdatasync", "rename", "renameat",
                                   "linkat",   "close",  "ftruncate", "fchmod", "open", "syncrange",      "sync"};

struct State {
    bool active = false;
    std::vector<std::string> dirs;
    int kind = -1;
    long n = 0;
    bool onward = false; // every call from the N-th on fails
    int error = 0;       // 0: a short write
    std::string report;
    std::string count;
    std::atomic<long> calls[Kinds] = {};
    std::atomic<bool> injected{false};
    long long clock = -1; // the wall clock's fixed second, when set
};

// Never destroyed: calls come in during the program's exit too.
State& state()
{
    static State* s = new State;
    return *s;
}

template <typename F>
F real(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool below(const char* path)
{
    if (path == nullptr)
        return false;
    std::string p(path);
    if (p.empty())
        return false;
    if (p[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return false;
        p = std::string(cwd) + "/" + p;
    }
    for (const std::string& d : state().dirs)
        if (p.compare(0, d.size(), d) == 0 && (p.size() == d.size() || p[d.size()] == '/'))
            return true;
    return false;
}

// The name of the file of a descriptor, or "-".
std::string fdName(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = fd >= 0 ? ::readlink(link, target, sizeof target - 1) : -1;
    return n > 0 ? std::string(target, std::size_t(n)) : std::string("-");
}

bool fdBelow(int fd)
{
    const std::string name = fdName(fd);
    return name[0] == '/' && below(name.c_str());
}

bool atBelow(int dirfd, const char* path)
{
    if (path == nullptr)
        return false;
    if (path[0] == '/' || dirfd == AT_FDCWD)
        return below(path);
    const std::string folder = fdName(dirfd);
    return folder[0] == '/' && below((folder + "/" + path).c_str());
}

void note(const char* call, const std::string& path)
{
    State& s = state();
    if (s.report.empty())
        return;
    char line[PATH_MAX + 256];
    const int len = std::snprintf(line, sizeof line, "%s %ld %s %s %s\n", kNames[s.kind], s.calls[s.kind].load(),
                                  s.error ? strerrorname_np(s.error) : "short", call, path.c_str());
    const int fd = int(::syscall(SYS_openat, AT_FDCWD, s.report.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd >= 0) {
        (void)!::syscall(SYS_write, fd, line, size_t(len));
        ::syscall(SYS_close, fd);
    }
}

// Whether this call (of kind, on a file below the folders) is the one to
// fail; short: whether a short write is asked for instead.
bool hit(int kind, const char* call, const std::string& path, bool* shortWrite = nullptr)
{
    State& s = state();
    if (!s.active)
        return false;
    // "sync" counts fsync and fdatasync as one kind.
    if (s.kind == Sync && (kind == Fsync || kind == Fdatasync))
        kind = Sync;
    const long number = ++s.calls[kind];
    if (kind != s.kind || (s.onward ? number < s.n : number != s.n))
        return false;
    if (s.error == 0 && shortWrite == nullptr)
        return false;
    if (shortWrite != nullptr)
        *shortWrite = s.error == 0;
    s.injected = true;
    note(call, path);
    return true;
}

// The kind a call counts as, when its own kind is not the one chosen: the
// write family as write, renameat as rename.
int kindFor(int own, int family)
{
    return state().kind == own ? own : family;
}

__attribute__((constructor)) void start()
{
    State& s = state();
    if (const char* clock = std::getenv("FAULT_CLOCK"))
        s.clock = std::atoll(clock);
    const char* dirs = std::getenv("FAULT_DIRS");
    const char* count = std::getenv("FAULT_COUNT");
    if (count != nullptr)
        s.count = count;
    if (dirs == nullptr || *dirs == '\0')
        return;
    std::string all(dirs);
    for (std::size_t at = 0; at <= all.size();) {
        const std::size_t colon = all.find(':', at);
        std::string d = all.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        while (d.size() > 1 && d.back() == '/')
            d.pop_back();
        if (!d.empty())
            s.dirs.push_back(d);
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    const char* call = std::getenv("FAULT_CALL");
    const char* n = std::getenv("FAULT_N");
    const char* error = std::getenv("FAULT_ERRNO");
    const char* report = std::getenv("FAULT_REPORT");
    if (report != nullptr)
        s.report = report;
    if (call != nullptr)
        for (int k = 0; k < Kinds; ++k)
            if (std::strcmp(call, kNames[k]) == 0)
                s.kind = k;
    s.n = n != nullptr ? std::atol(n) : 0;
    s.onward = n != nullptr && std::strchr(n, '+') != nullptr;
    if (error == nullptr || std::strcmp(error, "short") == 0)
        s.error = 0;
    else if (std::strcmp(error, "ENOSPC") == 0)
        s.error = ENOSPC;
    else if (std::strcmp(error, "EIO") == 0)
        s.error = EIO;
    else if (std::strcmp(error, "EDQUOT") == 0)
        s.error = EDQUOT;
    else if (std::strcmp(error, "EINTR") == 0)
        s.error = EINTR;
    else
        s.error = std::atoi(error);
    s.active = true;
}

__attribute__((destructor)) void finish()
{
    State& s = state();
    if (s.count.empty())
        return;
    std::string text;
    for (int k = 0; k < Kinds; ++k)
        text += std::string(kNames[k]) + " " + std::to_string(s.calls[k].load()) + "\n";
    const int fd = int(::syscall(SYS_openat, AT_FDCWD, s.count.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd >= 0) {
        (void)!::syscall(SYS_write, fd, text.data(), text.size());
        ::syscall(SYS_close, fd);
    }
}

int fail()
{
    errno = state().error;
    return -1;
}

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);

mode_t modeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

} // namespace

extern "C" {

#define FAULT_OPEN(name)                                                                                              \
    int name(const char* path, int flags, ...)                                                                        \
    {                                                                                                                 \
        static const auto next = real<OpenFn>(#name);                                                                 \
        va_list args;                                                                                                 \
        va_start(args, flags);                                                                                        \
        const mode_t mode = modeOf(flags, args);                                                                      \
        va_end(args);                                                                                                 \
        if (below(path) && hit(Open, #name, path))                                                                          \
            return fail();                                                                                            \
        return next(path, flags, mode);                                                                               \
    }
FAULT_OPEN(open)
FAULT_OPEN(open64)

#define FAULT_OPENAT(name)                                                                                            \
    int name(int dirfd, const char* path, int flags, ...)                                                             \
    {                                                                                                                 \
        static const auto next = real<OpenatFn>(#name);                                                               \
        va_list args;                                                                                                 \
        va_start(args, flags);                                                                                        \
        const mode_t mode = modeOf(flags, args);                                                                      \
        va_end(args);                                                                                                 \
        if (atBelow(dirfd, path) && hit(Open, #name, path))                                                                 \
            return fail();                                                                                            \
        return next(dirfd, path, flags, mode);                                                                        \
    }
FAULT_OPENAT(openat)
FAULT_OPENAT(openat64)

int creat(const char* path, mode_t mode)
{
    return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

ssize_t write(int fd, const void* data, size_t size)
{
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    bool shortWrite = false;
    if (state().active && fdBelow(fd) && hit(Write, "write", fdName(fd), &shortWrite)) {
        if (!shortWrite)
            return fail();
        return next(fd, data, size > 1 ? size / 2 : size);
    }
    return next(fd, data, size);
}

#define FAULT_PWRITE(name, off)                                                                                       \
    ssize_t name(int fd, const void* data, size_t size, off offset)                                                   \
    {                                                                                                                 \
        static const auto next = real<ssize_t (*)(int, const void*, size_t, off)>(#name);                             \
        bool shortWrite = false;                                                                                      \
        if (state().active && fdBelow(fd) && hit(kindFor(Pwrite, Write), #name, fdName(fd), &shortWrite)) {                       \
            if (!shortWrite)                                                                                          \
                return fail();                                                                                        \
            return next(fd, data, size > 1 ? size / 2 : size, offset);                                                \
        }                                                                                                             \
        return next(fd, data, size, offset);                                                                          \
    }
FAULT_PWRITE(pwrite, off_t)
FAULT_PWRITE(pwrite64, off64_t)

ssize_t writev(int fd, const struct iovec* iov, int count)
{
    static const auto next = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
    bool shortWrite = false;
    if (state().active && fdBelow(fd) && hit(kindFor(Writev, Write), "writev", fdName(fd), &shortWrite)) {
        if (!shortWrite)
            return fail();
        if (count > 0 && iov[0].iov_len > 1) // half of the first piece
            return next(fd, iov, 1) > 0 ? ssize_t(iov[0].iov_len) : -1;
    }
    return next(fd, iov, count);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream)
{
    static const auto next = real<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
    // (A stream continues short writes itself: no short one here.)
    if (state().active && size * count > 0 && fdBelow(::fileno(stream)) &&
        hit(Write, "fwrite", fdName(::fileno(stream)))) {
        errno = state().error;
        return 0;
    }
    return next(data, size, count, stream);
}

int fflush(FILE* stream)
{
    static const auto next = real<int (*)(FILE*)>("fflush");
    // Only a flush that has bytes to write makes a write.
    if (stream != nullptr && state().active && __fpending(stream) > 0 && fdBelow(::fileno(stream)) &&
        hit(Write, "fflush", fdName(::fileno(stream)))) {
        errno = state().error;
        return EOF;
    }
    return next(stream);
}

int fclose(FILE* stream)
{
    static const auto next = real<int (*)(FILE*)>("fclose");
    if (stream != nullptr && state().active && fdBelow(::fileno(stream)) && hit(Close, "fclose", fdName(::fileno(stream)))) {
        next(stream);
        return fail() == -1 ? EOF : 0;
    }
    return next(stream);
}

#define FAULT_FD(name, kind, family)                                                                                  \
    int name(int fd)                                                                                                  \
    {                                                                                                                 \
        static const auto next = real<int (*)(int)>(#name);                                                           \
        if (state().active && fdBelow(fd) && hit(kindFor(kind, family), #name, fdName(fd)))                                       \
            return fail();                                                                                            \
        return next(fd);                                                                                              \
    }
FAULT_FD(fsync, Fsync, Fsync)
FAULT_FD(fdatasync, Fdatasync, Fdatasync)

int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags)
{
    static const auto next = real<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    if (state().active && fdBelow(fd) && hit(SyncRange, "sync_file_range", fdName(fd)))
        return fail();
    return next(fd, offset, count, flags);
}

int close(int fd)
{
    static const auto next = real<int (*)(int)>("close");
    if (state().active && fdBelow(fd) && hit(Close, "close", fdName(fd))) {
        next(fd);
        return fail();
    }
    return next(fd);
}

#define FAULT_TRUNCATE(name, off)                                                                                     \
    int name(int fd, off length)                                                                                      \
    {                                                                                                                 \
        static const auto next = real<int (*)(int, off)>(#name);                                                      \
        if (state().active && fdBelow(fd) && hit(Ftruncate, #name, fdName(fd)))                                                   \
            return fail();                                                                                            \
        return next(fd, length);                                                                                      \
    }
FAULT_TRUNCATE(ftruncate, off_t)
FAULT_TRUNCATE(ftruncate64, off64_t)

int fchmod(int fd, mode_t mode)
{
    static const auto next = real<int (*)(int, mode_t)>("fchmod");
    if (state().active && fdBelow(fd) && hit(Fchmod, "fchmod", fdName(fd)))
        return fail();
    return next(fd, mode);
}

int chmod(const char* path, mode_t mode)
{
    static const auto next = real<int (*)(const char*, mode_t)>("chmod");
    if (state().active && below(path) && hit(Fchmod, "chmod", path))
        return fail();
    return next(path, mode);
}

int fchmodat(int dirfd, const char* path, mode_t mode, int flags)
{
    static const auto next = real<int (*)(int, const char*, mode_t, int)>("fchmodat");
    if (state().active && atBelow(dirfd, path) && hit(Fchmod, "fchmodat", path))
        return fail();
    return next(dirfd, path, mode, flags);
}

int rename(const char* from, const char* to)
{
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    if (state().active && (below(from) || below(to)) && hit(Rename, "rename", to))
        return fail();
    return next(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to)
{
    static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    if (state().active && (atBelow(fromDir, from) || atBelow(toDir, to)) && hit(kindFor(Renameat, Rename), "renameat", to))
        return fail();
    return next(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags)
{
    static const auto next = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if (state().active && (atBelow(fromDir, from) || atBelow(toDir, to)) &&
        hit(kindFor(Renameat, Rename), "renameat2", to))
        return fail();
    return next(fromDir, from, toDir, to, flags);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags)
{
    static const auto next = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    // Qt links an unnamed file (O_TMPFILE) through /proc/self/fd/N: the
    // target names the folder.
    if (state().active && atBelow(toDir, to) && hit(Linkat, "linkat", to))
        return fail();
    return next(fromDir, from, toDir, to, flags);
}

int clock_gettime(clockid_t clock, struct timespec* time)
{
    static const auto next = real<int (*)(clockid_t, struct timespec*)>("clock_gettime");
    if (state().clock >= 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
        time->tv_sec = time_t(state().clock);
        time->tv_nsec = 0;
        return 0;
    }
    return next(clock, time);
}

int gettimeofday(struct timeval* time, void* zone)
{
    static const auto next = real<int (*)(struct timeval*, void*)>("gettimeofday");
    if (state().clock >= 0) {
        time->tv_sec = time_t(state().clock);
        time->tv_usec = 0;
        return 0;
    }
    return next(time, zone);
}

time_t time(time_t* out)
{
    static const auto next = real<time_t (*)(time_t*)>("time");
    if (state().clock < 0)
        return next(out);
    if (out != nullptr)
        *out = time_t(state().clock);
    return time_t(state().clock);
}

} // extern "C"
