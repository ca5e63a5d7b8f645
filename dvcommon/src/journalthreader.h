// Pending journal lines, one per thread.
#pragma once

#include "threading.h"

#include <cstdint>
#include <map>
#include <pthread.h>
#include <string>

namespace davrel {

class JournalFile;

// Journal levels; JL_NONE only serves as a threshold that switches an
// output off.
enum JournalLogLevel : int {
    JL_TRACE = 0,
    JL_DEBUG = 1,
    JL_ALERT = 2,
    JL_ERROR = 3,
    JL_FATAL = 4,
    JL_WRITE = 5,
    JL_NONE = 6
};

// The level texts, each with a trailing blank; empty for JL_NONE and for
// values outside 0..6.
const char* journalLevelText(int level);
extern const char* const gLogLevelString[6];

// Keeps one pending line for each thread, so that threads logging at the
// same time never mix their pieces inside one line. The map is guarded by
// the mutex; a record's text is read and emptied only by its own thread.
class JournalThreader
{
public:
    // Records are keyed by the whole thread id.
    typedef pthread_t Key;

    struct ThreadLine
    {
        std::string text;
        JournalLogLevel level = JL_WRITE;
    };

    static Key currentKey() { return pthread_self(); }
    // The 32 bits of a key that journal lines show.
    static uint32_t printedKey(Key key) { return static_cast<uint32_t>(key); }

    std::string& line(Key key);
    JournalLogLevel lineLevel(Key key);
    void setLineLevel(Key key, JournalLogLevel level);
    // Writes the thread's text (when not empty) to the file, or to standard
    // error when file is null. The text is kept.
    void writeLine(Key key, JournalFile* file);
    // Writes and empties every pending text in key order. Only while no
    // other thread logs through the same journaller.
    void flushAll(JournalFile* file);
    void cleanup(Key key);
    size_t recordCount();

private:
    ThreadLine& record(Key key);

    std::map<Key, ThreadLine> m_lines;
    Mutex m_mutex;
};

} // namespace davrel
