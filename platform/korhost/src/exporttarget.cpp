#include "exporttarget.h"
#include "stalefolders.h"

#include <davrel_safewrite.h>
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
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


ExportTarget::ExportTarget(const QString& out, const QString& stagedName) : m_out(out)
{
    const QFileInfo info(out);
    // Standard output is written through descriptor 1 as it stands. A pipe,
    // terminal or device takes the writer's bytes as they come; a file (a
    // redirection) takes the complete export at its offset, from a private
    // folder in the temporary folder.
    struct stat st;
    m_toStandardOutput = davrel::namesStandardOutput(QFile::encodeName(out).toStdString()) &&
                         ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode);
    // A device is written in place. (korhost refuses a folder before any
    // work.)
    if (!m_toStandardOutput && info.exists() && !info.isFile() && !info.isDir())
        return;
    // A link is replaced at its target, as a file saved in place would be.
    const bool link = !m_toStandardOutput && info.isSymLink();
    m_final = m_toStandardOutput ? QDir(QDir::tempPath()).filePath(stagedName.isEmpty() ? info.fileName() : stagedName)
              : link             ? info.symLinkTarget()
                                 : info.absoluteFilePath();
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
        m_temp = QDir(m_dir->path()).filePath(m_toStandardOutput ? QFileInfo(m_final).fileName() : info.fileName());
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
    const std::string temporary = QFile::encodeName(m_temp).toStdString();
    if (m_toStandardOutput)
        return copyToStandardOutput(error);
    // The file is complete: it gets the old file's mode (or, where that
    // cannot be given, keeps one no wider) and is synced before it replaces
    // anything, whatever its writer did.
    const std::string final = QFile::encodeName(m_final).toStdString();
    if (const int reason = davrel::readyToReplace(temporary, final)) {
        *error = QStringLiteral("cannot make the exported file ready to replace %1: %2")
                     .arg(m_final, QString::fromLocal8Bit(std::strerror(reason)));
        return false;
    }
    // Whatever else the writer wrote beside it first, the file itself last.
    const QDir target = QFileInfo(m_final).dir();
    const QStringList entries = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        const QString from = QDir(m_dir->path()).filePath(name);
        if (from == m_temp || name == QLatin1String(kOwnerFile))
            continue;
        const QString to = target.filePath(name);
        if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
            *error = QStringLiteral("cannot move the exported file to %1: %2")
                         .arg(to, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    bool renamed = false;
    if (const int reason = davrel::renameAndSync(temporary, final, &renamed)) {
        *error = renamed ? QStringLiteral("the exported file is in place at %1, but its folder could not be synced: %2")
                               .arg(m_final, QString::fromLocal8Bit(std::strerror(reason)))
                         : QStringLiteral("cannot move the exported file to %1: %2")
                               .arg(m_final, QString::fromLocal8Bit(std::strerror(reason)));
        return false;
    }
    return true;
}

bool ExportTarget::copyToStandardOutput(QString* error)
{
    const auto fail = [&](int reason) {
        *error = QStringLiteral("cannot write standard output: %1").arg(QString::fromLocal8Bit(std::strerror(reason)));
        return false;
    };
    const int fd = davrel::openRetrying(QFile::encodeName(m_temp).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    std::fflush(stdout);
    // A file written at its end is cut back to where it was when the copy
    // fails: a failed export leaves it as it was.
    const off_t start = davrel::standardOutputStart();
    std::vector<char> buffer(1 << 20);
    int reason = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            reason = n < 0 ? errno : 0;
            break;
        }
        if ((reason = davrel::writeAll(STDOUT_FILENO, buffer.data(), std::size_t(n))) != 0)
            break;
    }
    ::close(fd);
    if (reason == 0)
        reason = davrel::syncDescriptor(STDOUT_FILENO);
    if (reason != 0)
        davrel::undoStandardOutput(start);
    return reason == 0 || fail(reason);
}
