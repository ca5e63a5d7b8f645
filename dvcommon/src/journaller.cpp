/*
 * Collects each thread's text as a pending line in the JournalThreader, then routes the finished
 * line by its level to the log file, the debug output, both or neither. Writers hold m_fileSwitch
 * shared while they use the file, and a change of file takes it exclusively. Code under the
 * exclusive hold must therefore use m_file directly and must not log to this journaller or call
 * currentFile() or filename(), which would lock again. Moving a log copies the old content into
 * the new file and checks it by reading it back before the old file may be deleted.
 */
#include "journaller.h"

#include "davrel_safewrite.h"
#include "davrel_settings_log.h"
#include "stackwalker_linux.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace davrel {

Journaller* gJournal = nullptr;
AbstractAdditionalLogger* Journaller::m_additionalLogger = nullptr;

AbstractAdditionalLogger::~AbstractAdditionalLogger() = default;
void AbstractAdditionalLogger::hostEntry4() {}
void AbstractAdditionalLogger::hostEntry5() {}
void AbstractAdditionalLogger::hostEntry6() {}
void AbstractAdditionalLogger::hostEntry7() {}

namespace {

bool endsLine(const std::string& text)
{
    // An empty text counts as a line end, so writeMessage("") completes what is pending.
    return text.empty() || text.back() == '\n' || text.back() == '\r';
}

DvString slashed(const DvString& name)
{
    DvString copy(name);
    DvString_replaceAll(&copy, "\\", "/");
    return copy;
}

bool sameName(const DvString& a, const DvString& b)
{
    return DvArray_compare(&a, &b) == 0;
}

// True when the file's content ends with the given bytes.
bool fileEndsWith(JournalFile& file, const std::string& tail)
{
    // Reads the file back instead of relying on the write result. For 50 bytes appended to a file
    // of 200, the last 50 of the 250 must match.
    std::string content;
    if (!file.readAll(&content))
        return false;
    return content.size() >= tail.size() && content.compare(content.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

std::string journalSourceName(const char* path)
{
    // The source file's own name: the folders above it (a checkout in a
    // folder whose name has a dot, or a path the compiler was given as
    // ../../src/x.cpp) do not change it.
    const std::string p = path ? std::string(path) : std::string();
    const size_t slash = p.rfind('/');
    return Journaller::tagFromFilename(slash == std::string::npos ? p : p.substr(slash + 1));
}

// ------------------------------------------------------------------ Journaller

Journaller::Journaller(const DvString& fileName, bool purge, JournalLogLevel level)
    : m_logLevel(level)
    , m_debugLevel(level)
    , m_flushLevel(JL_ALERT)
    , m_threader(std::make_shared<JournalThreader>())
{
    init(fileName, purge);
}

Journaller::~Journaller()
{
    m_threader.reset();
    // Waits for lines that are being written under a shared hold.
    std::unique_lock<std::shared_mutex> hold(m_fileSwitch);
    if (m_file)
        m_file->removeRef();
    m_file.reset();
}

void Journaller::init(const DvString& fileName, bool purge)
{
    // The file is opened before the lock is taken, so other threads are not held up by it. The
    // previous file's content is not carried over, and that file closes when its last shared_ptr
    // goes.
    std::shared_ptr<JournalFile> file = std::make_shared<JournalFile>(fileName, purge);
    std::unique_lock<std::shared_mutex> hold(m_fileSwitch);
    if (m_file)
        m_file->removeRef();
    m_file = file;
}

void Journaller::log(JournalLogLevel level, const std::string& message)
{
    if (!wants(level))
        return;
    const JournalThreader::Key key = JournalThreader::currentKey();
    // route() reads this level back to choose the outputs, so it has to be set before the line is
    // flushed.
    m_threader->setLineLevel(key, level);
    // Text left pending by writeMessage stays in front of the prefix and goes out with this line.
    std::string& line = m_threader->line(key);

    const DvTimeStamp now = DvTimeStamp_now();
    char buffer[64];
    if (!m_useDateTime.load()) {
        // Seconds are padded to ten places and milliseconds to three digits: 1234567 gives
        // 1234.567 with six spaces before it.
        snprintf(buffer, sizeof buffer, "%10ld.%03d ", static_cast<long>(now / 1000), static_cast<int>(now % 1000));
        line += buffer;
    } else {
        // The types library shows the stamp in local time.
        DvString text;
        DvTimeStamp_toString(now, &text);
        line += text.c_str();
    }
    snprintf(buffer, sizeof buffer, "<%08X> ", static_cast<unsigned int>(JournalThreader::printedKey(key)));
    line += buffer;
    {
        std::lock_guard<std::mutex> hold(m_tagMutex);
        line += m_tag;
    }
    line += journalLevelText(level);

    // The whole line, its break included, goes out in one write: a message
    // that is empty or ends in '\r' must not send its prefix on its own.
    line += message;
    line += '\n';
    flushLine();
    // This test is separate from the log level. The shared hold keeps the file from being replaced
    // during the flush.
    if (level >= m_flushLevel.load()) {
        std::shared_lock<std::shared_mutex> hold(m_fileSwitch);
        if (m_file)
            m_file->flush();
    }
}

void Journaller::setLogLevel(JournalLogLevel level, bool announce)
{
    // Stored before the announcement, which is therefore tested against the new level.
    m_logLevel.store(level);
    if (announce)
        DAVREL_LOG_TO(this, JL_WRITE, "setLogLevel", "Log level set to " << journalLevelText(level));
}

void Journaller::setDebugLevel(JournalLogLevel level, bool announce)
{
    m_debugLevel.store(level);
    if (announce)
        DAVREL_LOG_TO(this, JL_WRITE, "setDebugLevel", "Debugger output log level set to " << journalLevelText(level));
}

void Journaller::setFlushLevel(JournalLogLevel level, bool announce)
{
    m_flushLevel.store(level);
    if (announce)
        DAVREL_LOG_TO(this, JL_WRITE, "setFlushLevel", "Flush level switched to " << journalLevelText(level));
}

void Journaller::setUseDateTime(bool useDateTime)
{
    m_useDateTime.store(useDateTime);
}

void Journaller::setTag(const std::string& tag)
{
    std::lock_guard<std::mutex> hold(m_tagMutex);
    m_tag = tag;
}

std::string Journaller::tag() const
{
    std::lock_guard<std::mutex> hold(m_tagMutex);
    return m_tag;
}

DvString Journaller::filename() const
{
    std::shared_lock<std::shared_mutex> hold(m_fileSwitch);
    return m_file ? m_file->filename() : DvString();
}

std::string Journaller::tagFromFilename(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    // The first dot ends the name, so "src/a.b.cpp" gives "a". When the first dot lies in a
    // folder, as in "v1.2/x.cpp", the name keeps its extension; journalSourceName cuts the folders
    // off beforehand for that reason.
    const size_t dot = path.find('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path.substr(start);
    return path.substr(start, dot - start);
}

void Journaller::writeMessage(const std::string& text)
{
    const JournalThreader::Key key = JournalThreader::currentKey();
    // Only the end of the text is examined, so a line break in the middle does not split it.
    m_threader->line(key) += text;
    if (endsLine(text))
        flushLine();
}

void Journaller::route(JournalThreader::Key key)
{
    std::string& line = m_threader->line(key);
    if (line.empty())
        return;
    const JournalLogLevel level = m_threader->lineLevel(key);
    if (level >= m_logLevel.load()) {
        // The hold lasts through the write: it keeps the raw file pointer valid and keeps lines
        // out while a move copies the content.
        std::shared_lock<std::shared_mutex> hold(m_fileSwitch);
        m_threader->writeLine(key, m_file.get());
    }
    if (level > m_debugLevel.load())
        m_threader->writeLine(key, nullptr);
    // Cleared even when no output took the line, or a rejected line would be stuck to the front of
    // the thread's next one.
    line.clear();
}

void Journaller::flushLine()
{
    route(JournalThreader::currentKey());
}

void Journaller::flush()
{
    if (!currentFile())
        return;
    route(JournalThreader::currentKey());
    // Fetched again because another thread may have switched files since the check above. The
    // copied pointer keeps the file alive after the lock is released.
    if (std::shared_ptr<JournalFile> file = currentFile())
        file->flush();
}

void Journaller::cleanupThread()
{
    const JournalThreader::Key key = JournalThreader::currentKey();
    if (currentFile()) {
        // The pending line must go out before cleanup() is called for this thread's key.
        route(key);
        if (std::shared_ptr<JournalFile> file = currentFile())
            file->flush();
    }
    m_threader->cleanup(key);
}

std::shared_ptr<JournalFile> Journaller::currentFile() const
{
    std::shared_lock<std::shared_mutex> hold(m_fileSwitch);
    return m_file;
}

void Journaller::setAdditionalLogger(AbstractAdditionalLogger* logger)
{
    m_additionalLogger = logger;
}

void jlTerminate(Journaller** journaller)
{
    if (journaller && *journaller) {
        // After this the logging macros find a null pointer and skip the journal, provided they
        // use this same pointer.
        delete *journaller;
        *journaller = nullptr;
    }
}

// -------------------------------------------------------- log files as a whole

void Journaller::writeFileHeader(const std::string& applicationName)
{
    // Kept so that moveLogFile can write the header again in a file that received no history.
    m_header = applicationName;
    DvString now;
    DvTimeStamp_toString(DvTimeStamp_now(), &now);
    const DvString name = filename();
    DAVREL_LOG_TO(this, JL_WRITE, "writeFileHeader",
                  "Journaller logging to " << name.c_str()
                                           << (applicationName.empty() ? std::string() : " for " + applicationName)
                                           << " on " << now.c_str());
}

std::string Journaller::moveLogFile(const DvString& newFileName, bool purge, bool deleteOld)
{
    std::shared_ptr<JournalFile> oldFile = currentFile();
    // Names that differ only in the direction of their slashes are the same file. The call then
    // succeeds without reopening it, even with purge.
    if (oldFile && sameName(slashed(newFileName), slashed(oldFile->filename())))
        return std::string();

    // What the new file was: a failed move puts it back (removes a file it
    // made, cuts one it appended to back to its length).
    const std::string target = newFileName.c_str();
    struct stat before;
    // Must come before the JournalFile is made, since opening it may create or empty the target.
    // Only a regular file is cut back later; a device or pipe is left alone.
    const bool existed = ::stat(target.c_str(), &before) == 0;
    const bool regular = existed && S_ISREG(before.st_mode);

    // JournalFile falls back on errno when its record holds no error, so a stale value would be
    // reported as the reason.
    errno = 0;
    std::shared_ptr<JournalFile> newFile = std::make_shared<JournalFile>(newFileName, purge);
    if (!newFile->isOpen()) {
        const std::string reason = newFile->lastErrorText();
        DAVREL_LOG_TO(this, JL_ERROR, "moveLogFile",
                      "Could not switch to new log location " << newFileName.c_str() << ": " << reason.c_str());
        return reason;
    }

    DvString oldName;
    std::string history;
    bool historyKept = false;
    bool switched = false;
    int reason = 0;
    // Logged before the exclusive hold, because log() takes the same lock shared. The line is thus
    // part of the history that is copied.
    if (oldFile && oldFile->isOpen())
        DAVREL_LOG_TO(this, JL_WRITE, "moveLogFile", "Switching to file " << newFileName.c_str());
    {
        // No line is written while the old content is copied and the file
        // changes hands. The new file becomes current only once it holds the
        // history, synced: one that cannot take it (a full disk) would lose
        // every later line, and the old file goes only after that.
        std::unique_lock<std::shared_mutex> hold(m_fileSwitch);
        bool historyRead = false;
        if (m_file && m_file->isOpen()) {
            oldName = m_file->filename();
            historyRead = m_file->readAll(&history);
        }
        // A file that was read and found empty counts as kept, so it may be deleted.
        historyKept = historyRead && history.empty();
        if (!history.empty()) {
            historyKept = newFile->writeAll(history) && fileEndsWith(*newFile, history);
            if (!historyKept)
                reason = newFile->lastError() != 0 ? newFile->lastError() : EIO;
            else if (regular || !existed)
                reason = davrel::syncPath(target, true); // a link: its target
            if (reason != 0)
                historyKept = false;
        }
        // An old file that is closed or unreadable does not block the switch: historyRead is false
        // and reason is 0. historyKept stays false, so that file is not deleted. If the history
        // was read but could not be copied or synced, the journal stays where it was.
        switched = historyKept || (!historyRead && reason == 0);
        if (switched) {
            if (m_file)
                m_file->removeRef();
            m_file = newFile;
        }
    }
    if (!switched) {
        // Closes the new file first, as closing flushes and could add bytes after the cut.
        newFile.reset();
        if (!existed)
            ::unlink(target.c_str());
        else if (regular && !purge)
            while (::truncate(target.c_str(), before.st_size) != 0 && errno == EINTR) {
            }
        const std::string text = std::strerror(reason != 0 ? reason : EIO);
        DAVREL_LOG_TO(this, JL_ERROR, "moveLogFile",
                      "Could not switch to new log location " << newFileName.c_str() << ": " << text.c_str());
        return text;
    }
    // With a history the new file already has the earlier lines, so the header is written only
    // without one.
    if (history.empty())
        writeFileHeader(m_header);

    // The old file goes only once its content is safely in the new one and
    // the new one's name is on the disk.
    if (!oldName.isEmpty() && deleteOld && historyKept) {
        if (const int e = regular || !existed ? davrel::syncFolderOf(target) : 0)
            return std::strerror(e);
        unlink(oldName.c_str());
    }
    return std::string();
}

void Journaller::moveLogs(Journaller* other, bool deleteOld)
{
    if (!other || other == this)
        return;
    std::shared_ptr<JournalFile> target = other->currentFile();
    if (!target || !currentFile())
        return;
    if (sameName(currentFile()->filename(), target->filename()))
        return;

    // Counts this journaller as a user of the shared file; its destructor or a later change of
    // file takes the reference back.
    target->addRef();

    DvString oldName;
    bool historyKept = false;
    {
        std::unique_lock<std::shared_mutex> hold(m_fileSwitch);
        if (m_file->isOpen()) {
            oldName = m_file->filename();
            std::string history;
            // Only this journaller is held, so the other one may still write to the target. A line
            // of its own that lands between the copy and the check makes the check fail, and the
            // old file is then kept. The switch below happens in either case.
            if (m_file->readAll(&history))
                historyKept = history.empty() || (target->writeAll(history) && fileEndsWith(*target, history));
        }
        m_file->removeRef();
        m_file = target;
    }

    if (!oldName.isEmpty() && deleteOld && historyKept)
        unlink(oldName.c_str());
}

void Journaller::writeCallstack(JournalLogLevel level)
{
    // Tests the log level alone, so a level that only the debug output would take produces no
    // dump.
    if (level < m_logLevel.load())
        return;
    DAVREL_LOG_TO(this, level, "writeCallstack", "************ Dump Begin ************");
    JournalStackWalker walker(this);
    walker.ShowCallstack();
    DAVREL_LOG_TO(this, level, "writeCallstack", "************* Dump End *************");
}

// A settings tree's automatic save failed on close: the module's journal
// hears of it (the settings code itself has no journal).
void settings_detail::logAutoSaveFailure(const std::string& fileName, int result)
{
    DAVREL_LOG_FN(JL_ERROR, "SettingsFile", "Saving the settings file " << fileName << " on close failed (" << result << ")");
}

void settings_detail::logTextCut(const std::string& settingName, std::size_t length, std::size_t kept)
{
    DAVREL_LOG_FN(JL_ALERT, "SettingsFile",
                  "The text of " << settingName << " (" << length << " characters) was cut to " << kept);
}

} // namespace davrel

std::ostream& operator<<(std::ostream& stream, const wchar_t* text)
{
    // The standard narrow streams do not print wide text as characters, so it is converted to
    // UTF-8 here.
    if (!text || !*text)
        return stream;
    DvString utf8;
    DvString_assignWCharArray(&utf8, text);
    if (!utf8.isEmpty())
        stream << utf8.c_str();
    return stream;
}

namespace davrel {

std::ostream& operator<<(std::ostream& stream, const JlHexLogger& hex)
{
    // The flags are restored below so that later numbers in the same message stay decimal. A value
    // of 10 prints as A, and -1 as FFFFFFFF with a 32-bit int.
    const std::ios_base::fmtflags saved = stream.flags();
    stream << std::uppercase << std::hex << static_cast<int>(hex.value);
    stream.flags(saved);
    return stream;
}

} // namespace davrel
