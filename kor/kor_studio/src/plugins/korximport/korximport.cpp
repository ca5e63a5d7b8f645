/*
 * Loads a KORX file through one of two readers and turns the outcome into a success flag, an error
 * or a warning. The fast reader normally goes first; if it declines the file, the reference reader
 * starts over from the first byte. Both call back into this object for data, status and progress,
 * and those reports are numbered so that an abort raised during the declined pass can be repeated
 * at the same report of the second. The open file and reporter stay held after reading until
 * finalize() releases them.
 */
#include "korximport.h"

#include <abstractkorstudioplugininterface.h>

#include <QFile>
#include <QFileInfo>
#include <QtDebug>

namespace {

// Source position given in the parse-failure warning.
constexpr const char* kWarningFile = "korximport.cpp";
constexpr int kWarningLine = 167;

} // namespace

KorxImport::KorxImport(QObject* parent) : QObject(parent) {}

KorxImport::~KorxImport()
{
    clear();
    closeFile();
}

void KorxImport::closeFile()
{
    if (m_file) {
        m_file->close();
        delete m_file;
        m_file = nullptr;
    }
}

bool KorxImport::initialize(const QString& fileName, AbstractImportProgressReporter* reporter)
{
    // An import still holding its file, even a failed one, blocks a new one until finalize() has
    // run.
    if (m_file)
        return false;
    if (!QFileInfo::exists(fileName)) {
        m_lastError = tr("Error opening KORX: file not found: %1").arg(fileName);
        return false;
    }
    m_file = new QFile(QFileInfo(fileName).absoluteFilePath(), this);
    // A file that cannot be opened meets no document and fails in the parse.
    m_file->open(QIODevice::ReadOnly);
    m_reporter = reporter;
    m_fileSize = m_file->size();
    if (m_reporter)
        m_reporter->setProgress(0);
    m_reportCalls = 0;
    m_abortReplay = AbortReplay();
    Reader choice = m_readerChoice;
    if (choice == Reader::Auto && qEnvironmentVariable("KORX_IMPORT_READER") == QLatin1String("reference"))
        choice = Reader::Reference;
    if (choice == Reader::Reference) {
        m_readBy = ReadBy::Reference;
        return finishRead(readWith(korx::referenceReader()));
    }
    const bool wasAborting = isAborting();
    const bool wasUserAborted = m_userAborted.load();
    m_abortReplay.fastRunning = true;
    const korx::ReadResult fast = readWith(korx::fastReader());
    m_abortReplay.fastRunning = false;
    if (!fast.declined) {
        m_readBy = ReadBy::Fast;
        return finishRead(fast);
    }
    // From the first byte again, with the abort flags as they were when the
    // fast reader began if a call of the host raised them (see AbortReplay).
    m_readBy = ReadBy::ReferenceAfterDecline;
    // Only the flags are rolled back here; the call number and the kind of abort stay in
    // m_abortReplay for afterReport().
    if (m_abortReplay.seen) {
        AbstractImporter::abort(wasAborting);
        m_userAborted.store(wasUserAborted);
        m_abortReplay.pending = true;
    }
    m_abortReplay.seen = false;
    m_reportCalls = 0;
    m_file->seek(0);
    return finishRead(readWith(korx::referenceReader()));
}

korx::ReadResult KorxImport::readWith(const korx::Reader& reader)
{
    // Drops whatever a declined fast pass had already stored, so the second pass does not add to
    // it.
    clear();
    m_lastError.clear();
    m_lastWarning.clear();
    return reader.read(*m_file, *this, *this);
}

bool KorxImport::finalize(bool)
{
    closeFile();
    m_reporter = nullptr;
    clear();
    return true;
}

void KorxImport::abort(bool on)
{
    AbstractImporter::abort(on);
    // Raising the base flag alone leaves this one unset, which is how finishRead() tells a user's
    // abort from running out of memory.
    m_userAborted.store(on);
}

QString KorxImport::lastError() const
{
    return m_lastError;
}

QString KorxImport::lastWarning() const
{
    return m_lastWarning.isEmpty() ? frameWarning() : m_lastWarning;
}

void KorxImport::reportStatus(const QString& text)
{
    if (!m_reporter)
        return;
    m_reporter->setStatusText(text);
    afterReport();
}

void KorxImport::reportProgress(int percent)
{
    if (!m_reporter)
        return;
    m_reporter->setProgress(percent);
    afterReport();
}

bool KorxImport::aborting() const
{
    return isAborting();
}

void KorxImport::beginSubject()
{
    reportStatus(tr("Importing subject data"));
}

void KorxImport::beginFrames()
{
    reportStatus(tr("Importing frame data"));
}

void KorxImport::reportFrameProgress(qint64 characterOffset)
{
    if (!m_reporter || frameCount() % 1000 != 0)
        return;
    // Scales reading to at most about 90 percent: with 9000 bytes the divisor is 100, so offset
    // 4500 reports 45. Files under 90 bytes would give zero, hence the floor of 1.
    qint64 divisor = m_fileSize / 90;
    if (divisor <= 0)
        divisor = 1;
    reportProgress(int(characterOffset / divisor));
}

void KorxImport::afterReport()
{
    // Runs after the reporter returns, since the host may abort inside that call. If the abort
    // shows up at report 3 of a fast pass that then declines, it is raised again after report 3 of
    // the reference pass.
    ++m_reportCalls;
    AbortReplay& r = m_abortReplay;
    if (r.fastRunning && !r.seen && isAborting()) {
        r.seen = true;
        r.user = m_userAborted.load();
        r.call = m_reportCalls;
    } else if (r.pending && r.call == m_reportCalls) {
        r.pending = false;
        if (r.user)
            abort(true);
        else
            AbstractImporter::abort(true);
    }
}

bool KorxImport::finishRead(const korx::ReadResult& read)
{
    if (read.failedAtRoot) {
        m_lastError = read.rootError;
        return false;
    }
    finish();
    if (read.xmlFailed) {
        qWarning("%s(%d): %s Error parsing XML: %s", kWarningFile, kWarningLine, "readFromStream",
                 qUtf8Printable(read.xmlError));
        m_lastError = tr("Error parsing XML: %1").arg(read.xmlError);
        return false;
    }
    if (!isAborting()) {
        if (!read.sawRoot) {
            // Any other XML document (an SVG, a spreadsheet part) is no
            // recording.
            m_lastError = tr("Error parsing KORX: no korx element");
            return false;
        }
        return true;
    }
    if (m_userAborted.load()) {
        m_lastError = tr("Parsing KORX aborted by user.");
        return false;
    }
    // An abort not made by the user keeps the frames read so far and counts as success with a
    // warning.
    m_lastWarning = tr("Not all frames loaded. Davrel Kor ran out of memory trying to import the file.");
    return true;
}
