// Where a command's writer (an exporter plug-in, the video copier) writes.
// The stand-in host keeps no partial results: a regular file (or a new name)
// is written into a private folder beside it under its own file name and
// moved into place only once the work is complete, so work that fails or is
// cancelled (Ctrl-C, SIGTERM: the folder is registered with the interrupt
// handling) leaves the old file and no partial one. Only a device is
// written directly, so that no writer makes folders of its own beside a
// path korhost did not register. A file that records its own name (FBX) records the
// user's, not the private one. The complete file gets the old file's mode
// (never a wider one) and is synced before it is moved, its folder after, so
// that a power loss leaves the old file or the whole new one. Standard output
// (/dev/stdout) is written through descriptor 1: a pipe or terminal as the
// writer writes, a file (a redirection) with the complete export at its
// offset, never by a rename.
#pragma once

#include "interrupts.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

class ExportTarget
{
public:
    // stagedName: the file name the writer is handed when out is standard
    // output redirected to a file (a writer that takes its format from the
    // name needs one); else out's own.
    explicit ExportTarget(const QString& out, const QString& stagedName = QString());
    ~ExportTarget();
    ExportTarget(const ExportTarget&) = delete;
    ExportTarget& operator=(const ExportTarget&) = delete;

    // Why the target cannot be written (a link whose target's folder is
    // missing or refuses new files); empty when it can be tried.
    const QString& error() const { return m_error; }

    // The name handed to the writer.
    QString fileName() const { return m_dir ? m_temp : m_out; }

    // A writer's text with the private name replaced by the one the user
    // gave.
    QString userText(QString text) const;

    // Moves the complete file (and whatever else the writer wrote beside it)
    // into place; false with the reason when that fails.
    bool commit(QString* error);

private:
    bool copyToStandardOutput(QString* error);

    QString m_out;
    QString m_final;
    QString m_temp;
    QString m_error;
    bool m_toStandardOutput = false; // a file that descriptor 1 is
    std::unique_ptr<QTemporaryDir> m_dir;              // removed with what is left in it
    std::unique_ptr<InterruptTemporary> m_interrupted; // and by Ctrl-C or SIGTERM
};
