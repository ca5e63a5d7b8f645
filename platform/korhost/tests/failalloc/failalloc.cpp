// A shim the tests preload (LD_PRELOAD) into a korhost they run, to fail one
// given step deterministically:
//   FAILALLOC_NEW=SIZE:N     the Nth operator new of at least SIZE bytes made
//                            off the main thread throws std::bad_alloc
//                            (nothrow new returns null);
//   FAILALLOC_THREAD=N       the Nth pthread_create of the process fails with
//                            EAGAIN.
// What it did goes to FAILALLOC_REPORT (a file), when set: one line per
// failure made, "new SIZE" or "thread N".
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Settings {
    std::size_t newSize = 0;
    long newNth = 0;
    long threadNth = 0;
    Settings()
    {
        if (const char* v = std::getenv("FAILALLOC_NEW")) {
            char* end = nullptr;
            newSize = std::strtoull(v, &end, 10);
            if (end && *end == ':')
                newNth = std::strtol(end + 1, nullptr, 10);
        }
        if (const char* v = std::getenv("FAILALLOC_THREAD"))
            threadNth = std::strtol(v, nullptr, 10);
    }
};

const Settings& settings()
{
    static const Settings s;
    return s;
}

std::atomic<long> gNews{0};
std::atomic<long> gThreads{0};

void report(const char* what, unsigned long long value)
{
    const char* path = std::getenv("FAILALLOC_REPORT");
    if (!path)
        return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%s %llu\n", what, value);
    (void)!::write(fd, line, std::size_t(n));
    ::close(fd);
}

bool failThisNew(std::size_t size)
{
    const Settings& s = settings();
    if (s.newNth <= 0 || size < s.newSize || ::syscall(SYS_gettid) == ::getpid())
        return false;
    if (gNews.fetch_add(1) + 1 != s.newNth)
        return false;
    report("new", size);
    return true;
}

void* allocate(std::size_t size)
{
    if (failThisNew(size))
        return nullptr;
    for (;;) {
        if (void* p = std::malloc(size ? size : 1))
            return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            return nullptr;
        handler();
    }
}

} // namespace

void* operator new(std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    const long n = gThreads.fetch_add(1) + 1;
    if (settings().threadNth > 0 && n == settings().threadNth) {
        report("thread", static_cast<unsigned long long>(n));
        return EAGAIN;
    }
    return real ? real(thread, attr, start, arg) : EAGAIN;
}
