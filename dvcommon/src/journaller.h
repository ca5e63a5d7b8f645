// The journal: the system's log.
//
// Logging convention. Every module logs through its own journal pointer
// `davrel::gJournal` (set by the module's host interface, never deleted by
// the module) and through the module's additional logger, with one macro:
//
//     DAVREL_LOG(davrel::JL_ERROR, "Could not open " << fileName << " (" << code << ")");
//
// The message is the right-hand side of a std::ostringstream insertion. The
// macro tests the levels first and builds the message only for an output
// that takes it:
//  1. when gJournal is set and the level reaches its log level or its debug
//     level, the journal line "<function> <message>" is logged;
//  2. when the additional logger is set and accepts the level, it receives
//     the level, the source file's base name (without extension), the line,
//     the function name and the message alone.
// The function name is that of the enclosing function (__func__). Variants:
//     DAVREL_LOG_FN(level, "name", message)      explicit function name
//     DAVREL_LOG_TO(journaller, level, "name", message)
//                                                 another journaller
#pragma once

#include "journalfile.h"
#include "journalthreader.h"

#include <dvtypes.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <ostream>
#include <sstream>
#include <string>

namespace davrel {

// The extra sink that the host application implements. Its place in the
// table of virtual operations is part of the interface: accepts is the third
// entry and write the eighth (after the two destructor entries); the entries
// in between belong to the host and are never called by the system.
class AbstractAdditionalLogger
{
public:
    virtual ~AbstractAdditionalLogger();
    virtual bool accepts(JournalLogLevel level) const = 0;

protected:
    virtual void hostEntry4();
    virtual void hostEntry5();
    virtual void hostEntry6();
    virtual void hostEntry7();

public:
    virtual void write(JournalLogLevel level, const char* sourceFile, int sourceLine, const char* function,
                       const std::string& message) = 0;
};

class Journaller
{
public:
    Journaller(const DvString& fileName, bool purge, JournalLogLevel level);
    ~Journaller();
    Journaller(const Journaller&) = delete;
    Journaller& operator=(const Journaller&) = delete;

    void init(const DvString& fileName, bool purge);

    // Writes one line: time, thread, tag, level text, message.
    void log(JournalLogLevel level, const std::string& message);
    // Whether a statement at this level produces a journal line.
    bool wants(JournalLogLevel level) const
    {
        return level < JL_NONE && (level >= m_logLevel.load(std::memory_order_relaxed)
                                   || level >= m_debugLevel.load(std::memory_order_relaxed));
    }

    void setLogLevel(JournalLogLevel level, bool announce = false);
    void setDebugLevel(JournalLogLevel level, bool announce = false);
    void setFlushLevel(JournalLogLevel level, bool announce = false);
    JournalLogLevel logLevel() const { return m_logLevel.load(); }
    JournalLogLevel debugLevel() const { return m_debugLevel.load(); }
    JournalLogLevel flushLevel() const { return m_flushLevel.load(); }

    void setUseDateTime(bool useDateTime);
    void setTag(const std::string& tag);
    std::string tag() const;
    DvString filename() const;
    static std::string tagFromFilename(const std::string& path);

    // Appends text to the calling thread's pending line; an empty text or
    // one ending in a line break completes the line.
    void writeMessage(const std::string& text);
    void flushLine();
    void flush();
    // To be called by a thread before it ends.
    void cleanupThread();

    static void setAdditionalLogger(AbstractAdditionalLogger* logger);
    // The module's extra sink (one per module), null until set.
    static AbstractAdditionalLogger* m_additionalLogger;

    // Log files as a whole.
    void writeFileHeader(const std::string& applicationName);
    // Moves the journal to newFileName with its history (the old file's
    // lines) and, with deleteOld, removes the old file once the history is
    // in the new one and synced. The empty string when the journal writes
    // to the new file; else the reason (the system's words), and the
    // journal stays on the old file, which is untouched but for the line
    // that says so, and the new file is as it was (absent, or cut back to
    // its old length when appended to).
    std::string moveLogFile(const DvString& newFileName, bool purge, bool deleteOld);
    void moveLogs(Journaller* other, bool deleteOld);
    void writeCallstack(JournalLogLevel level);

    JournalThreader* threader() const { return m_threader.get(); }

private:
    void route(JournalThreader::Key key);
    std::shared_ptr<JournalFile> currentFile() const;

    // The file in use. It is replaced only under an exclusive hold of
    // m_fileSwitch, and every line is written under a shared hold, so that a
    // line written while the file moves lands in the old or the new file
    // (before the old content is copied over), never in neither.
    std::shared_ptr<JournalFile> m_file;
    std::string m_tag; // guarded by m_tagMutex: set while other threads log
    mutable std::mutex m_tagMutex;
    std::string m_header;
    std::atomic<JournalLogLevel> m_logLevel;
    std::atomic<JournalLogLevel> m_debugLevel;
    std::atomic<JournalLogLevel> m_flushLevel;
    std::shared_ptr<JournalThreader> m_threader;
    std::atomic<bool> m_useDateTime{false};
    mutable std::shared_mutex m_fileSwitch;
};

// The module's journal; null until its host interface sets it.
extern Journaller* gJournal;

// Destroys the journaller and clears the pointer (when both are set).
void jlTerminate(Journaller** journaller);

// The base name of a source path without its extension, as the additional
// logger receives it.
std::string journalSourceName(const char* path);

// Inserts a char as an upper-case hexadecimal int (sign-extended).
struct JlHexLogger
{
    explicit JlHexLogger(char v)
        : value(v)
    {
    }
    char value;
};
std::ostream& operator<<(std::ostream& stream, const JlHexLogger& hex);

} // namespace davrel

// Inserts a wide text as UTF-8; null or empty inserts nothing.
std::ostream& operator<<(std::ostream& stream, const wchar_t* text);

#define DAVREL_LOG_TO(journaller, level, function, message)                                                     \
    do {                                                                                                        \
        ::davrel::Journaller* const davrelLogJournal_ = (journaller);                                           \
        const ::davrel::JournalLogLevel davrelLogLevel_ = (level);                                              \
        if (davrelLogJournal_ && davrelLogJournal_->wants(davrelLogLevel_)) {                                   \
            std::ostringstream davrelLogStream_;                                                                \
            davrelLogStream_ << (function) << " " << message;                                                   \
            davrelLogJournal_->log(davrelLogLevel_, davrelLogStream_.str());                                    \
        }                                                                                                       \
        ::davrel::AbstractAdditionalLogger* const davrelLogSink_ = ::davrel::Journaller::m_additionalLogger;    \
        if (davrelLogSink_ && davrelLogSink_->accepts(davrelLogLevel_)) {                                       \
            std::ostringstream davrelLogStream_;                                                                \
            davrelLogStream_ << message;                                                                        \
            davrelLogSink_->write(davrelLogLevel_, ::davrel::journalSourceName(__FILE__).c_str(), __LINE__,     \
                                  (function), davrelLogStream_.str());                                          \
        }                                                                                                       \
    } while (0)

#define DAVREL_LOG_FN(level, function, message) DAVREL_LOG_TO(::davrel::gJournal, level, function, message)
#define DAVREL_LOG(level, message) DAVREL_LOG_TO(::davrel::gJournal, level, __func__, message)
