#include "exporttarget.h"

#include <fbxkit/recordedname.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file in each private folder that says whose it is: this machine's boot
// id, the user and the process (with its start time, which a reused pid does
// not share). A folder that a process killed by force (kill -9) left behind
// is removed by the next korhost that writes beside it, and only when every
// one of these says it was ours and its process is gone: a folder on a file
// system shared with another machine or user is never touched.
const char* const kOwnerFile = ".korhost-owner";

QByteArray bootId()
{
    QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return f.open(QIODevice::ReadOnly) ? f.read(64).trimmed() : QByteArray();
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

QByteArray ownerText(qint64 pid)
{
    return QByteArrayLiteral("korhost private folder\nboot ") + bootId() + "\nuser " +
           QByteArray::number(qulonglong(::getuid())) + "\npid " + QByteArray::number(pid) + "\nstarted " +
           startTime(pid) + "\n";
}

bool leftByAGoneProcess(const QString& folder, const QByteArray& boot)
{
    struct stat st;
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    const int fd = ::open(QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kOwnerFile)).constData(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0)
        return false;
    QByteArray recordedBoot, user, pid, started;
    bool marked = false;
    for (const QByteArray& line : QByteArray(buffer, int(n)).split('\n')) {
        if (line == "korhost private folder")
            marked = true;
        else if (line.startsWith("boot "))
            recordedBoot = line.mid(5);
        else if (line.startsWith("user "))
            user = line.mid(5);
        else if (line.startsWith("pid "))
            pid = line.mid(4);
        else if (line.startsWith("started "))
            started = line.mid(8);
    }
    bool ok = false;
    const qint64 id = pid.toLongLong(&ok);
    if (!marked || !ok || id <= 0 || boot.isEmpty() || recordedBoot != boot ||
        user != QByteArray::number(qulonglong(::getuid())))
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

// Removes the private folders in dir that korhost processes of this machine
// and user left when they were killed.
void removeStaleFolders(const QDir& dir)
{
    const QByteArray boot = bootId();
    if (boot.isEmpty())
        return;
    const QStringList names = dir.entryList({QStringLiteral(".korhost-export-*")},
                                            QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString folder = dir.filePath(name);
        if (!leftByAGoneProcess(folder, boot))
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(folder).toStdString(), ignored);
    }
}

} // namespace

ExportTarget::ExportTarget(const QString& out) : m_out(out)
{
    const QFileInfo info(out);
    // A device is written in place. (korhost refuses a folder before any
    // work.)
    if (info.exists() && !info.isFile() && !info.isDir())
        return;
    // A link is replaced at its target, as a file saved in place would be.
    const bool link = info.isSymLink();
    m_final = link ? info.symLinkTarget() : info.absoluteFilePath();
    const QFileInfo finalInfo(m_final);
    if (!finalInfo.dir().exists()) {
        // A writer handed the link's own name would replace the link.
        if (link)
            m_error = QStringLiteral("cannot write %1, the target of the link %2: %3")
                          .arg(m_final, out, QString::fromLocal8Bit(std::strerror(ENOENT)));
        return;
    }
    removeStaleFolders(finalInfo.dir());
    // Made and registered at once: a signal never finds it unregistered.
    runUninterrupted([&] {
        errno = 0;
        m_dir = std::make_unique<QTemporaryDir>(finalInfo.dir().filePath(QStringLiteral(".korhost-export-XXXXXX")));
        if (!m_dir->isValid()) {
            const int reason = errno ? errno : EIO;
            m_dir.reset();
            if (link)
                m_error = QStringLiteral("cannot write %1, the target of the link %2: %3")
                              .arg(m_final, out, QString::fromLocal8Bit(std::strerror(reason)));
            return;
        }
        m_temp = QDir(m_dir->path()).filePath(info.fileName());
        m_interrupted = std::make_unique<InterruptTemporary>(m_dir->path());
    });
    if (m_dir && info.fileName() != QLatin1String(kOwnerFile)) {
        QFile owner(QDir(m_dir->path()).filePath(QLatin1String(kOwnerFile)));
        if (owner.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            owner.write(ownerText(::getpid()));
    }
    // The name a writer handed the user's path would record.
    if (m_dir)
        fbxkit::setRecordedName(QFile::encodeName(m_temp).toStdString(),
                                QDir::cleanPath(info.absoluteFilePath()).toUtf8().toStdString());
}

ExportTarget::~ExportTarget()
{
    if (m_dir)
        fbxkit::clearRecordedName(QFile::encodeName(m_temp).toStdString());
    // Removed and unregistered with signals held back: a signal that came
    // between the two would end korhost with the folder still there.
    runUninterrupted([&] {
        m_dir.reset();
        m_interrupted.reset();
    });
}

QString ExportTarget::userText(QString text) const
{
    if (m_dir)
        text.replace(m_temp, m_out);
    return text;
}

bool ExportTarget::commit(QString* error)
{
    if (!m_dir)
        return true;
    const QFileInfo old(m_final);
    if (old.exists())
        QFile::setPermissions(m_temp, QFile::permissions(m_final));
    const QDir target = QFileInfo(m_final).dir();
    const QStringList entries = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        const QString from = QDir(m_dir->path()).filePath(name);
        if (name == QLatin1String(kOwnerFile) && from != m_temp)
            continue;
        const QString to = from == m_temp ? m_final : target.filePath(name);
        if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
            *error = QStringLiteral("cannot move the exported file to %1: %2")
                         .arg(to, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    return true;
}
