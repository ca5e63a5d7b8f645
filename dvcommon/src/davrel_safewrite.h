// Writing a file so that a failure, a full disk or a kill never leaves a cut
// file in its place. Header only (POSIX and the standard library), so that
// every module that writes files can use it without linking anything.
//
// The bytes go to a temporary file in the target's folder, which is checked,
// synced and renamed over the target only when complete; it keeps an old
// file's permissions (a new file gets those the umask allows). A symbolic
// link is written at its final target, so the link stays; a device or pipe
// (/dev/null, /dev/stdout) is written directly, never replaced. Every write
// is checked and continued after a short write or EINTR; the complete file is
// synced before the rename and the folder after it, so that a power loss
// leaves the old file or the whole new one.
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

// The calls below continue after EINTR where that is safe (a call that did
// nothing), and answer 0 or the reason (an errno value).

inline int openRetrying(const char* path, int flags, mode_t mode = 0)
{
    for (;;) {
        const int fd = ::open(path, flags, mode);
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
}

// Every byte, continuing short writes and EINTR (a write that took nothing
// and gave no reason counts as a full disk).
inline int writeAll(int fd, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return n < 0 ? errno : ENOSPC;
    }
    return 0;
}

// fsync, again after EINTR.
inline int syncDescriptor(int fd)
{
    for (;;) {
        if (::fsync(fd) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

// close() once: after EINTR the descriptor is gone on this system, and a
// second close could close another thread's new one. Its data was synced
// before, so EINTR loses nothing.
inline int closeDescriptor(int fd)
{
    if (::close(fd) == 0 || errno == EINTR)
        return 0;
    return errno;
}

// Syncs a file that a library wrote through its own handle: reopened,
// synced, closed. A link is refused unless followLink is set (then its
// target is synced).
inline int syncPath(const std::string& path, bool followLink = false)
{
    const int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return errno;
    const int reason = syncDescriptor(fd);
    const int closed = closeDescriptor(fd);
    return reason != 0 ? reason : closed;
}

// Syncs the folder that holds path, so that a rename into it survives a
// power loss. A file system that cannot sync folders (EINVAL, ENOTSUP) is
// taken as it is.
inline int syncFolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0                ? std::string("/")
                                                           : path.substr(0, slash);
    const int fd = openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int reason = syncDescriptor(fd);
    if (reason == EINVAL || reason == ENOTSUP)
        reason = 0;
    const int closed = closeDescriptor(fd);
    return reason != 0 ? reason : closed;
}

// The mode a new file gets: what the umask allows of 0666.
inline mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Gives the file of fd the mode wanted. Where that fails, the mode it has
// stands when it is no wider than the one wanted; else the reason.
inline int giveMode(int fd, mode_t wanted)
{
    if (::fchmod(fd, wanted) == 0)
        return 0;
    const int reason = errno != 0 ? errno : EIO;
    struct stat st;
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777 & ~wanted) == 0)
        return 0;
    return reason;
}

// The mode a file that replaces target gets: the old file's, else that of a
// new file.
inline mode_t modeFor(const std::string& target)
{
    struct stat st;
    if (::stat(target.c_str(), &st) == 0)
        return st.st_mode & 07777;
    return newFileMode();
}

// Readies a complete temporary file to replace target: gives it target's
// mode (or a narrower one) and syncs it.
inline int readyToReplace(const std::string& temporary, const std::string& target)
{
    const int fd = openRetrying(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    int reason = giveMode(fd, modeFor(target));
    if (reason == 0)
        reason = syncDescriptor(fd);
    const int closed = closeDescriptor(fd);
    return reason != 0 ? reason : closed;
}

// Renames a synced file over target and syncs the folder. *renamed tells
// whether the new file is in place (also when the folder's sync failed).
inline int renameAndSync(const std::string& temporary, const std::string& target, bool* renamed = nullptr)
{
    if (renamed != nullptr)
        *renamed = false;
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
        return errno != 0 ? errno : EIO;
    if (renamed != nullptr)
        *renamed = true;
    return syncFolderOf(target);
}

// readyToReplace, then renameAndSync: what every writer does with a complete
// temporary beside its target. The temporary stays where this fails before
// the rename (the caller removes it).
inline int replaceWith(const std::string& temporary, const std::string& target, bool* renamed = nullptr)
{
    if (renamed != nullptr)
        *renamed = false;
    const int reason = readyToReplace(temporary, target);
    return reason != 0 ? reason : renameAndSync(temporary, target, renamed);
}

// Whether path names this process's standard output (/dev/stdout and its
// other names), which is written through descriptor 1 as it stands: at its
// offset (so that >> appends), never replaced.
inline bool namesStandardOutput(const std::string& path)
{
    return path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

// Where descriptor 1 is a file written at its end (a redirection with >
// or >>), the size it had before a write: a write that fails is cut off
// again (undoStandardOutput), so that the file is as it was. -1 for a pipe,
// a terminal, a device, or a file written in its middle (1<>), where
// nothing can be undone.
inline off_t standardOutputStart()
{
    struct stat st;
    if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    const off_t at = flags >= 0 && (flags & O_APPEND) != 0 ? st.st_size : ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    return at == st.st_size ? at : -1;
}

inline void undoStandardOutput(off_t start)
{
    if (start < 0)
        return;
    while (::ftruncate(STDOUT_FILENO, start) != 0 && errno == EINTR) {
    }
    ::lseek(STDOUT_FILENO, start, SEEK_SET);
}

// Writes size bytes to descriptor 1 and syncs them when it is a file; a
// file written at its end is as it was when that fails.
inline int writeStandardOutput(const void* data, std::size_t size)
{
    std::fflush(stdout);
    const off_t start = standardOutputStart();
    int reason = writeAll(STDOUT_FILENO, data, size);
    struct stat st;
    if (reason == 0 && ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode))
        reason = syncDescriptor(STDOUT_FILENO);
    if (reason != 0)
        undoStandardOutput(start);
    return reason;
}

// Writes size bytes to path as described above. 0, or the reason (an errno
// value); *createFailed tells whether the file could not even be made. A
// failed sync of the folder after the rename leaves the new file in place
// and answers its reason; *replaced tells so.
inline int writeFileReplacing(const std::string& path, const void* data, std::size_t size,
                              bool* createFailed = nullptr, bool* replaced = nullptr)
{
    if (createFailed != nullptr)
        *createFailed = false;
    if (replaced != nullptr)
        *replaced = false;
    if (namesStandardOutput(path))
        return writeStandardOutput(data, size);
    // A device or pipe, also one a link of /proc names (/dev/fd/N): direct.
    struct stat old;
    if (::stat(path.c_str(), &old) == 0 && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode)) {
        const int fd = openRetrying(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            if (createFailed != nullptr)
                *createFailed = true;
            return errno != 0 ? errno : EIO;
        }
        const int reason = writeAll(fd, data, size);
        const int closed = closeDescriptor(fd);
        return reason != 0 ? reason : closed;
    }
    const std::string target = replacedFile(path);
    std::string temporary = siblingName(target, ".tmpXXXXXX");
    int fd = -1;
    for (;;) {
        fd = ::mkstemp(temporary.data());
        if (fd >= 0 || errno != EINTR)
            break;
        temporary = siblingName(target, ".tmpXXXXXX");
    }
    if (fd < 0) {
        const int reason = errno != 0 ? errno : EIO;
        if (createFailed != nullptr)
            *createFailed = true;
        return reason;
    }
    int reason = giveMode(fd, modeFor(target));
    if (reason == 0)
        reason = writeAll(fd, data, size);
    if (reason == 0)
        reason = syncDescriptor(fd);
    const int closed = closeDescriptor(fd);
    if (reason == 0)
        reason = closed;
    if (reason == 0) {
        bool renamed = false;
        reason = renameAndSync(temporary, target, &renamed);
        if (replaced != nullptr)
            *replaced = renamed;
        if (renamed)
            return reason;
    }
    ::unlink(temporary.c_str());
    return reason;
}

} // namespace davrel
