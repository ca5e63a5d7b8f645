#include "stalefolders.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The file in each private folder that says whose it is: this machine's boot
// id, the user, the PID namespace and the process (with its start time,
// which a reused pid does not share). A folder that a process killed by
// force left behind is removed by the next korhost that writes beside it,
// and only when every one of these says it was ours and its process is
// gone: a folder on a file system shared with another machine, user or
// container (whose pids are not ours to ask about) is never touched, nor one
// whose marker lacks any of them.
const char* const kOwnerFile = ".korhost-owner";

namespace {

// A marker korhost writes holds less than 200 bytes.
constexpr ssize_t kMarkerLimit = 1024;
// A private folder holds the files of one export; deeper folders are left.
constexpr int kDepthLimit = 16;

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QByteArray bootId()
{
    QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return f.open(QIODevice::ReadOnly) ? f.read(64).trimmed() : QByteArray();
}

// The inode of this process's PID namespace: the pids a marker names are
// this namespace's only when it is the same.
QByteArray pidNamespace()
{
    struct stat st;
    if (::stat("/proc/self/ns/pid", &st) != 0)
        return {};
    return QByteArray::number(qulonglong(st.st_ino));
}

// The start time (clock ticks after boot) of a process, or empty when it
// has ended.
QByteArray startTime(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = f.read(4096);
    // "pid (name) state ppid ...": the name may hold anything but its end.
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 19 ? fields.at(19) : QByteArray();
}

// The names in an opened folder (without "." and ".."), read through a
// descriptor of its own.
bool entryNames(int folder, std::vector<std::string>* names)
{
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return false;
    DIR* d = ::fdopendir(listing);
    if (!d) {
        ::close(listing);
        return false;
    }
    for (;;) {
        errno = 0;
        const struct dirent* e = ::readdir(d);
        if (!e)
            break;
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names->emplace_back(e->d_name);
    }
    const bool complete = errno == 0;
    ::closedir(d);
    return complete;
}

// The marker of an opened folder, read through it: a regular file of this
// user (never a link, a pipe or a device), of a marker's size; empty
// otherwise.
QByteArray readMarker(int folder)
{
    struct stat named;
    if (::fstatat(folder, kOwnerFile, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_uid != ::getuid() || named.st_size > kMarkerLimit)
        return {};
    const Descriptor marker(::openat(folder, kOwnerFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    if (marker.fd < 0 || ::fstat(marker.fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !sameFile(named, opened) ||
        opened.st_uid != ::getuid())
        return {};
    char buffer[kMarkerLimit + 1];
    ssize_t size = 0;
    while (size < ssize_t(sizeof buffer)) {
        const ssize_t n = ::read(marker.fd, buffer + size, sizeof buffer - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {};
        if (n == 0)
            break;
        size += n;
    }
    if (size == 0 || size > kMarkerLimit)
        return {};
    return QByteArray(buffer, int(size));
}

bool leftByAGoneProcess(const QByteArray& marker, const QByteArray& boot, const QByteArray& pidns)
{
    QByteArray recordedBoot, user, recordedNs, pid, started;
    bool marked = false;
    for (const QByteArray& line : marker.split('\n')) {
        if (line == "korhost private folder")
            marked = true;
        else if (line.startsWith("boot "))
            recordedBoot = line.mid(5);
        else if (line.startsWith("user "))
            user = line.mid(5);
        else if (line.startsWith("pidns "))
            recordedNs = line.mid(6);
        else if (line.startsWith("pid "))
            pid = line.mid(4);
        else if (line.startsWith("started "))
            started = line.mid(8);
    }
    bool ok = false;
    const qint64 id = pid.toLongLong(&ok);
    if (!marked || !ok || id <= 0 || id > 0x7fffffff || boot.isEmpty() || recordedBoot != boot || pidns.isEmpty() ||
        recordedNs != pidns || user != QByteArray::number(qulonglong(::getuid())))
        return false;
    if (id == ::getpid())
        return false;
    if (::kill(pid_t(id), 0) == 0 || errno == EPERM) {
        // That pid lives: gone only when it is another process now.
        const QByteArray now = startTime(id);
        return !started.isEmpty() && !now.isEmpty() && now != started;
    }
    return errno == ESRCH;
}

// Removes what the opened folder holds (but the entry named keep), through
// its descriptor: a folder inside is opened once and emptied through its own
// descriptor, then removed when its name still holds it (rmdir removes an
// empty folder only). An entry whose name no longer holds what was checked,
// or on another file system, is left. Whether everything went.
bool removeEntries(int folder, const struct stat& checked, int depth, const char* keep)
{
    std::vector<std::string> names;
    bool whole = entryNames(folder, &names);
    for (const std::string& name : names) {
        if (keep && name == keep)
            continue;
        struct stat st;
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            whole = whole && errno == ENOENT;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            struct stat again;
            if (::fstatat(folder, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(st, again) ||
                S_ISDIR(again.st_mode) || ::unlinkat(folder, name.c_str(), 0) != 0)
                whole = false;
            continue;
        }
        if (st.st_dev != checked.st_dev || depth >= kDepthLimit) {
            whole = false;
            continue;
        }
        const Descriptor sub(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened;
        if (sub.fd < 0 || ::fstat(sub.fd, &opened) != 0 || !sameFile(st, opened) ||
            !removeEntries(sub.fd, opened, depth + 1, nullptr)) {
            whole = false;
            continue;
        }
        struct stat again;
        if (::fstatat(folder, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(opened, again) ||
            ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0)
            whole = false;
    }
    return whole;
}

} // namespace

QByteArray ownerText(qint64 pid)
{
    return QByteArrayLiteral("korhost private folder\nboot ") + bootId() + "\nuser " +
           QByteArray::number(qulonglong(::getuid())) + "\npidns " + pidNamespace() + "\npid " +
           QByteArray::number(pid) + "\nstarted " + startTime(pid) + "\n";
}

void removeStaleFolders(const QDir& dir)
{
    const QByteArray boot = bootId();
    const QByteArray pidns = pidNamespace();
    if (boot.isEmpty() || pidns.isEmpty())
        return;
    const Descriptor parent(
        ::open(QFile::encodeName(dir.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0)
        return;
    std::vector<std::string> names;
    entryNames(parent.fd, &names);
    for (const std::string& name : names) {
        if (name.rfind(".korhost-export-", 0) != 0)
            continue;
        const Descriptor folder(
            ::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat checked;
        if (folder.fd < 0 || ::fstat(folder.fd, &checked) != 0 || !S_ISDIR(checked.st_mode) ||
            checked.st_uid != ::getuid())
            continue;
        if (!leftByAGoneProcess(readMarker(folder.fd), boot, pidns))
            continue;
        // The name still holds the folder checked (or it is left whole).
        struct stat named;
        if (::fstatat(parent.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(named, checked))
            continue;
        // The marker goes last: a folder that could not be emptied stays
        // marked, for a later run.
        if (!removeEntries(folder.fd, checked, 0, kOwnerFile) || ::unlinkat(folder.fd, kOwnerFile, 0) != 0)
            continue;
        if (::fstatat(parent.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, checked))
            ::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR);
    }
}
