/*
 * Appends text to one log file and can read the whole of it back, keeping the stream position at
 * the end between operations. Writes, flushes, reads and error queries share one mutex that is not
 * recursive, so code holding it must not call another method that locks. DvFile_isOpen gives 0 for
 * an open file, hence the comparisons with 0. Only the first failure is remembered.
 */
#include "journalfile.h"

#include <cerrno>
#include <cstring>

namespace davrel {

JournalFile::JournalFile(const DvString& fileName, bool purge)
    : m_fileName(fileName)
{
    const char* name = m_fileName.c_str();
    // With purge the left side already decides, so the existing file is never opened for
    // appending. Without it, creation is the fallback for a failed open.
    if (purge || DvFile_openText(&m_file, name, 0) != 0)
        DvFile_createText(&m_file, name, 0);
    if (DvFile_isOpen(&m_file) == 0)
        DvFile_seek_r(&m_file, 0);
    else
        m_firstError = m_file.lastError != 0 ? m_file.lastError : (errno != 0 ? errno : EIO);
}

JournalFile::~JournalFile()
{
    DvFile_flush(&m_file);
    DvFile_close(&m_file);
    DvFile_destruct(&m_file);
}

JournalFile& JournalFile::operator<<(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    // The element size is 1, so the result counts bytes and any shorter count is a failure.
    if (DvFile_isOpen(&m_file) == 0 && !text.empty() && DvFile_write(&m_file, text.data(), 1, text.size()) != text.size())
        noteFailure();
    return *this;
}

void JournalFile::flush()
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (DvFile_isOpen(&m_file) == 0 && DvFile_flush(&m_file) != 0)
        noteFailure();
}

void JournalFile::noteFailure()
{
    if (m_firstError == 0)
        m_firstError = m_file.lastError != 0 ? m_file.lastError : EIO;
}

int JournalFile::lastError() const
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    return m_firstError;
}

std::string JournalFile::lastErrorText() const
{
    const int error = lastError();
    return error != 0 ? std::string(std::strerror(error)) : std::string();
}

DvString JournalFile::filename() const
{
    return m_fileName;
}

bool JournalFile::isOpen() const
{
    return DvFile_isOpen(&m_file) == 0;
}

int JournalFile::addRef()
{
    return m_refCount.fetch_add(1) + 1;
}

int JournalFile::removeRef()
{
    // Returns the count that is left. Reaching 0 destroys nothing here.
    return m_refCount.fetch_sub(1) - 1;
}

int JournalFile::refCount() const volatile
{
    return m_refCount.load();
}

bool JournalFile::readAll(std::string* content)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    content->clear();
    if (DvFile_isOpen(&m_file) != 0)
        return false;
    DvFile_flush(&m_file);
    // Lines are appended, so the position is the length.
    const int64_t length = DvFile_tell(&m_file);
    if (length < 0)
        return false;
    if (length == 0)
        return true;
    content->resize(static_cast<size_t>(length));
    bool ok = DvFile_seek(&m_file, 0) == 0
              && DvFile_read(&m_file, &(*content)[0], 1, static_cast<DvSize>(length)) == static_cast<DvSize>(length);
    // Done after a failed read too, since the next line must land at the end.
    DvFile_seek_r(&m_file, 0);
    if (!ok)
        content->clear();
    return ok;
}

bool JournalFile::writeAll(const std::string& content)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (DvFile_isOpen(&m_file) != 0)
        return false;
    if (content.empty())
        return true;
    // An interrupted write or flush is made again. (Where the C library
    // dropped buffered bytes meanwhile, the caller's read-back finds it.)
    bool ok = true;
    for (std::size_t done = 0; ok && done < content.size();) {
        // Cleared so that an old EINTR cannot pass for a new one. If 300 of 1000 bytes go out
        // before an interruption, the next round sends the 700 from offset 300.
        m_file.lastError = 0;
        done += DvFile_write(&m_file, content.data() + done, 1, content.size() - done);
        ok = done == content.size() || m_file.lastError == EINTR;
    }
    while (ok) {
        m_file.lastError = 0;
        const int flushed = DvFile_flush(&m_file);
        if (flushed != 0 && m_file.lastError == EINTR)
            continue;
        ok = flushed == 0;
        break;
    }
    if (!ok)
        noteFailure();
    return ok;
}

} // namespace davrel
