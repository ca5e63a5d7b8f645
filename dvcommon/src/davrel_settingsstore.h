// Storing changes in a QSettings INI file so that a failed store changes
// nothing. Header only (QtCore), for every module that stores settings.
//
// QSettings' own store is not safe: when the final write of its temporary
// fails (a full disk, an I/O error), Qt still renames the cut temporary over
// the file and may report success, and it ignores a failed sync. Here the
// store takes QSettings' own lock (<file>.lock, which QSettings of this and
// other processes honour), lets QSettings apply the changes to a private copy
// of the file, checks that copy, and writes its bytes over the file through
// writeFileReplacing (a temporary beside it, synced, renamed), then syncs the
// folder. The file keeps QSettings' INI form; until the rename it holds its
// old bytes, whatever fails.
#pragma once

#include "davrel_safewrite.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace davrel {

// Errors as text: the system's words.
inline QString systemReasonText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error != 0 ? error : EIO));
}

// Makes folder and its parents; 0, or the reason with the folder that
// could not be made in *failed.
inline int makeFolderPath(const QString& folder, QString* failed)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path;
    for (const QString& part : parts) {
        path += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(path);
        struct stat st;
        if (::stat(name.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                *failed = path;
                return ENOTDIR;
            }
            continue;
        }
        if (::mkdir(name.constData(), 0777) != 0 && errno != EEXIST) {
            *failed = path;
            return errno != 0 ? errno : EIO;
        }
    }
    return 0;
}

namespace settingsstore_detail {

inline QString reasonText(int error)
{
    return systemReasonText(error);
}

// The bytes of path: 0, ENOENT when there is none, or the reason.
inline int readWhole(const QString& path, QByteArray* bytes)
{
    bytes->clear();
    const int fd = openRetrying(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno != 0 ? errno : EIO;
    char buffer[65536];
    int reason = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            bytes->append(buffer, qsizetype(n));
        else if (n == 0)
            break;
        else if (errno != EINTR) {
            reason = errno != 0 ? errno : EIO;
            break;
        }
    }
    ::close(fd);
    return reason;
}

// Writes bytes to a new file path (a private scratch file); 0 or the reason.
inline int writeNew(const QString& path, const QByteArray& bytes)
{
    const int fd = openRetrying(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno != 0 ? errno : EIO;
    const int reason = writeAll(fd, bytes.constData(), std::size_t(bytes.size()));
    const int closed = closeDescriptor(fd);
    return reason != 0 ? reason : closed;
}

// Whether bytes are a whole INI file as QSettings writes it for keys keys:
// every line ends with a line feed (values and keys carry no raw line
// break, they are escaped), and there is one "key=value" line per key (a
// file cut at the end of a line has lost at least one).
inline bool wholeIniFile(const QByteArray& bytes, qsizetype keys)
{
    if (bytes.isEmpty())
        return keys == 0;
    if (!bytes.endsWith('\n'))
        return false;
    qsizetype lines = 0;
    for (const QByteArray& line : bytes.split('\n')) {
        const QByteArray t = line.trimmed();
        if (!t.isEmpty() && !t.startsWith('[') && !t.startsWith(';') && !t.startsWith('#'))
            ++lines;
    }
    return lines == keys;
}

// Writes and syncs a new file of size bytes at path and removes it: 0, or
// the reason the folder's file system gives for a write there.
inline int probeWrite(const QString& path, qsizetype size)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = openRetrying(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno != 0 ? errno : EIO;
    const QByteArray filler(size, '\n');
    int reason = writeAll(fd, filler.constData(), std::size_t(filler.size()));
    if (reason == 0)
        reason = syncDescriptor(fd);
    const int closed = closeDescriptor(fd);
    ::unlink(name.constData());
    return reason != 0 ? reason : closed;
}

} // namespace settingsstore_detail

// Applies change to the QSettings file fileName (QSettings' INI form, the
// form of NativeFormat on Unix too) as one store: the empty string when the
// file holds the changes, durably; else the reason (the system's words,
// with the file or folder it concerns where that is not fileName) and the
// file is as it was, byte for byte.
//
// A QSettings of this process that reads fileName afterwards reads the new
// values (it re-reads a file whose size or time changed). Every store of
// fileName in this process must go through here: a QSettings holding
// changes of its own would write them itself.
inline QString storeSettings(const QString& fileName, const std::function<void(QSettings&)>& change)
{
    using namespace settingsstore_detail;
    const QString file = QFileInfo(fileName).absoluteFilePath();
    const QString folder = QFileInfo(file).absolutePath();
    QString failedFolder;
    if (const int e = makeFolderPath(folder, &failedFolder))
        return QStringLiteral("cannot create the folder %1: %2").arg(failedFolder, reasonText(e));

    // The lock QSettings itself takes before it reads and writes the file.
    QLockFile lock(file + QStringLiteral(".lock"));
    errno = 0;
    if (!lock.lock()) {
        const int e = errno;
        return QStringLiteral("cannot lock %1.lock: %2").arg(file, reasonText(e == EEXIST ? EIO : e));
    }

    QByteArray old;
    bool existed = true;
    struct stat oldStat;
    if (const int e = readWhole(file, &old)) {
        if (e != ENOENT)
            return QStringLiteral("cannot read %1: %2").arg(file, reasonText(e));
        existed = false;
    }
    if (existed && ::stat(QFile::encodeName(file).constData(), &oldStat) != 0)
        existed = false;

    // QSettings applies the change to a private copy. It does not say why
    // its write of that copy failed (the errno it leaves behind is that of
    // a later call): a failure is tried once more on a fresh copy, as one
    // that passes (an interrupted or momentary fault) leaves nothing to
    // report; a second failure takes its reason from a write and sync of a
    // file of the same size in the same folder.
    QByteArray bytes;
    for (int attempt = 0;; ++attempt) {
        QTemporaryDir scratch;
        if (!scratch.isValid())
            return QStringLiteral("cannot make a temporary folder: %1").arg(scratch.errorString());
        const QString copy = scratch.filePath(QStringLiteral("settings.ini"));
        if (existed)
            if (const int e = writeNew(copy, old))
                return QStringLiteral("cannot write a copy in %1: %2").arg(QDir::tempPath(), reasonText(e));

        qsizetype keys = 0;
        bool stored = false;
        bool unreadable = false;
        {
            QSettings s(copy, QSettings::IniFormat);
            change(s);
            s.sync();
            stored = s.status() == QSettings::NoError;
            // QSettings never writes over a file it could not read whole.
            unreadable = s.status() == QSettings::FormatError;
            keys = s.allKeys().size();
        }
        if (unreadable)
            return QStringLiteral("%1 is not a settings file QSettings can read (not in its INI form)").arg(file);
        const int readBack = stored ? readWhole(copy, &bytes) : 0;
        if (readBack != 0 && readBack != ENOENT)
            return QStringLiteral("cannot write a copy in %1: %2").arg(QDir::tempPath(), reasonText(readBack));
        if (stored && wholeIniFile(bytes, keys))
            break;
        if (attempt == 0)
            continue;
        const int e = probeWrite(scratch.filePath(QStringLiteral("probe")), std::max<qsizetype>(old.size(), bytes.size()) + 4096);
        return QStringLiteral("cannot write a copy in %1: %2").arg(QDir::tempPath(), reasonText(e != 0 ? e : EIO));
    }

    if (existed && bytes == old)
        return QString();
    const std::string target = QFile::encodeName(file).toStdString();
    bool replaced = false;
    if (const int e = writeFileReplacing(target, bytes.constData(), std::size_t(bytes.size()), nullptr, &replaced))
        return replaced ? QStringLiteral("cannot sync the folder %1: %2").arg(folder, reasonText(e)) : reasonText(e);

    // QSettings of this process re-read a file whose size or modification
    // time (to the millisecond) changed: a new file of the old size written
    // within the old one's millisecond gets a time one millisecond later.
    struct stat now;
    if (existed && ::stat(target.c_str(), &now) == 0 && now.st_size == oldStat.st_size
        && now.st_mtim.tv_sec == oldStat.st_mtim.tv_sec
        && now.st_mtim.tv_nsec / 1000000 == oldStat.st_mtim.tv_nsec / 1000000) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = oldStat.st_mtim;
        times[1].tv_nsec = (times[1].tv_nsec / 1000000 + 1) * 1000000;
        if (times[1].tv_nsec >= 1000000000) {
            times[1].tv_nsec -= 1000000000;
            ++times[1].tv_sec;
        }
        ::utimensat(AT_FDCWD, target.c_str(), times, 0);
    }
    return QString();
}

// One value: stores key = value.
inline QString storeSetting(const QString& fileName, const QString& key, const QVariant& value)
{
    return storeSettings(fileName, [&](QSettings& s) { s.setValue(key, value); });
}

} // namespace davrel
