// Writing a file so that a failure, a full disk or a kill never leaves a cut
// file in its place. Header only (POSIX and the standard library), so that
// every module that writes files can use it without linking anything.
//
// The bytes go to a temporary file in the target's folder, which is checked,
// synced and renamed over the target only when complete; it keeps an old
// file's permissions (a new file gets those the umask allows). A symbolic
// link is written at its final target, so the link stays; a device or pipe
// (/dev/null, /dev/stdout) is written directly, never replaced.
#pragma once

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace davrel {

// folder of target + (as much of the target's file name as fits) + tail: the
// name of a temporary beside the target that fits the folder whatever the
// target's name, up to the longest file name the system allows. The name is
// cut at a UTF-8 character boundary; the tail (the writer's marker and, for
// mkstemp or QTemporaryFile, the XXXXXX to replace) is kept whole.
inline std::string siblingName(const std::string& target, const std::string& tail)
{
#ifdef NAME_MAX
    constexpr std::size_t kLongest = NAME_MAX;
#else
    constexpr std::size_t kLongest = 255;
#endif
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::size_t room = tail.size() < kLongest ? kLongest - tail.size() : 0;
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return folder + name + tail;
}

// The file a write to path replaces: the final target of a chain of symbolic
// links (a relative link counts from its own folder), else path itself.
inline std::string replacedFile(const std::string& path)
{
    std::string name = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return name;
        std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(name.c_str(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<std::size_t>(n) >= buffer.size())
            return name;
        std::string link(buffer.data(), static_cast<std::size_t>(n));
        if (link[0] != '/') {
            const std::size_t slash = name.rfind('/');
            if (slash != std::string::npos)
                link = name.substr(0, slash + 1) + link;
        }
        name = link;
    }
    return path; // a loop: the system's answer follows
}

// Writes size bytes to path as described above. 0, or the reason (an errno
// value); *createFailed tells whether the file could not even be made.
inline int writeFileReplacing(const std::string& path, const void* data, std::size_t size,
                              bool* createFailed = nullptr)
{
    if (createFailed != nullptr)
        *createFailed = false;
    const std::string target = replacedFile(path);
    struct stat old;
    const bool exists = ::stat(target.c_str(), &old) == 0;
    const bool direct = exists && !S_ISREG(old.st_mode);
    std::string temporary;
    int fd = -1;
    if (direct) {
        fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    } else {
        temporary = siblingName(target, ".tmpXXXXXX");
        fd = ::mkstemp(temporary.data());
        if (fd >= 0) {
            mode_t mode = 0;
            if (exists) {
                mode = old.st_mode & 07777;
            } else {
                const mode_t mask = ::umask(0);
                ::umask(mask);
                mode = 0666 & ~mask;
            }
            ::fchmod(fd, mode);
        }
    }
    if (fd < 0) {
        const int reason = errno != 0 ? errno : EIO;
        if (createFailed != nullptr)
            *createFailed = true;
        return reason;
    }
    int reason = 0;
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size && reason == 0;) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            reason = n < 0 ? errno : EIO;
    }
    if (reason == 0 && !direct && ::fsync(fd) != 0)
        reason = errno;
    if (::close(fd) != 0 && reason == 0 && errno != EINTR)
        reason = errno;
    if (reason == 0 && !direct && std::rename(temporary.c_str(), target.c_str()) != 0)
        reason = errno;
    if (reason != 0 && !direct)
        ::unlink(temporary.c_str());
    return reason;
}

} // namespace davrel
