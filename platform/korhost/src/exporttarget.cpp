#include "exporttarget.h"
#include "stalefolders.h"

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
