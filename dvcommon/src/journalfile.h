// One journal log file.
#pragma once

#include <dvtypes.h>

#include <atomic>
#include <mutex>
#include <string>

namespace davrel {

// The log file of one or more journallers. New lines are appended.
class JournalFile
{
public:
    // Opens the existing file for appending, or creates it (anew when purge
    // is set). A file that can be neither opened nor created stays closed
    // and drops what is written to it.
    JournalFile(const DvString& fileName, bool purge);
    ~JournalFile();
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    // Writes the text as one piece (dropped while the file is closed).
    JournalFile& operator<<(const std::string& text);
    void flush();
    DvString filename() const;
    bool isOpen() const;

    int addRef();
    int removeRef();
    int refCount() const volatile;

    // Whole content, read from the start; the position is left at the end.
    // False when the file is closed or could not be read completely.
    bool readAll(std::string* content);
    // Writes the bytes; true when all were written and flushed.
    bool writeAll(const std::string& content);

    // The system's reason (errno) for the first write or flush that failed
    // since the file was opened, or for the open itself when it failed; 0
    // when none did; lastErrorText() is its text, empty when none.
    int lastError() const;
    std::string lastErrorText() const;

private:
    std::atomic<int> m_refCount{1};
    DvString m_fileName;
    DvFile m_file;
    mutable std::mutex m_writeMutex; // one writer at a time on the file record
    int m_firstError = 0;
    // Keeps the file record's errno when a write or flush failed.
    void noteFailure();
};

} // namespace davrel
