/*
 * Holds the unfinished journal text of each thread in one map and writes it to a JournalFile, or
 * to standard error when there is none. Each accessor reaches its entry through record(), which
 * takes the mutex just for the lookup; the text itself is then used outside the lock. writeLine()
 * leaves the text in place, whereas flushAll() empties what it has written.
 */
#include "journalthreader.h"

#include "journalfile.h"

#include <cstdio>

namespace davrel {

const char* const gLogLevelString[6] = {"[TRACE] ", "[DEBUG] ", "[ALERT] ", "[ERROR] ", "[FATAL] ", "[WRITE] "};

const char* journalLevelText(int level)
{
    return level >= 0 && level < 6 ? gLogLevelString[level] : "";
}

JournalThreader::ThreadLine& JournalThreader::record(Key key)
{
    Lock lock(m_mutex);
    // An unknown key gets an empty record at level JL_WRITE. The reference outlives the lock
    // because std::map does not move its nodes; it ends when cleanup() erases the key.
    return m_lines[key];
}

std::string& JournalThreader::line(Key key)
{
    return record(key).text;
}

JournalLogLevel JournalThreader::lineLevel(Key key)
{
    return record(key).level;
}

void JournalThreader::setLineLevel(Key key, JournalLogLevel level)
{
    record(key).level = level;
}

namespace {

void writeText(const std::string& text, JournalFile* file)
{
    if (file)
        *file << text;
    else
        fprintf(stderr, "%s", text.c_str());
}

} // namespace

void JournalThreader::writeLine(Key key, JournalFile* file)
{
    const std::string& text = line(key);
    if (!text.empty())
        writeText(text, file);
}

void JournalThreader::flushAll(JournalFile* file)
{
    for (;;) {
        // The search starts over after each write, with the lock released during output; clearing
        // the written text is what lets the loop end.
        std::string* text = nullptr;
        {
            Lock lock(m_mutex);
            for (auto& entry : m_lines) {
                if (!entry.second.text.empty()) {
                    text = &entry.second.text;
                    break;
                }
            }
        }
        if (!text)
            return;
        writeText(*text, file);
        text->clear();
    }
}

void JournalThreader::cleanup(Key key)
{
    Lock lock(m_mutex);
    m_lines.erase(key);
}

size_t JournalThreader::recordCount()
{
    Lock lock(m_mutex);
    return m_lines.size();
}

} // namespace davrel
