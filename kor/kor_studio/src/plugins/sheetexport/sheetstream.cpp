#include "sheetstream.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr std::size_t kBufferSize = 1 << 16;
}

SheetStream::~SheetStream()
{
    close();
}

bool SheetStream::fail(int error)
{
    if (m_error.isEmpty())
        m_error = QString::fromLocal8Bit(std::strerror(error ? error : EIO));
    return false;
}

bool SheetStream::open(const QString& path)
{
    close();
    m_path = path;
    m_error.clear();
    m_used = 0;
    m_position = 0;
    m_dimensionOffset = 0;
    m_hasDimension = false;
    m_lastRow = 0;
    m_lastColumn = 0;
    m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return fail(errno);
    m_buffer.resize(kBufferSize);
    return true;
}

// Writes all bytes at the file's position, or at offset when it is not
// negative.
bool SheetStream::writeAll(const char* data, std::size_t size, long long offset)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = offset < 0 ? ::write(m_fd, data + done, size - done)
                                     : ::pwrite(m_fd, data + done, size - done, off_t(offset + (long long)done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (n == 0)
            return fail(ENOSPC);
        done += std::size_t(n);
    }
    return true;
}

bool SheetStream::flush()
{
    if (m_fd < 0)
        return fail(EBADF);
    if (!m_error.isEmpty())
        return false;
    if (!writeAll(m_buffer.data(), m_used, -1))
        return false;
    m_used = 0;
    return true;
}

bool SheetStream::write(const char* data, std::size_t size)
{
    if (m_fd < 0)
        return fail(EBADF);
    if (!m_error.isEmpty())
        return false;
    m_position += size;
    if (m_used + size > m_buffer.size()) {
        if (!flush())
            return false;
        // Large pieces go straight out.
        if (size > m_buffer.size())
            return writeAll(data, size, -1);
    }
    std::memcpy(m_buffer.data() + m_used, data, size);
    m_used += size;
    return true;
}

bool SheetStream::patch(unsigned long long offset, const char* data, std::size_t size)
{
    return flush() && writeAll(data, size, (long long)offset);
}

bool SheetStream::finish()
{
    if (m_fd < 0)
        return m_error.isEmpty() ? fail(EBADF) : false;
    bool ok = flush();
    if (::close(m_fd) != 0 && ok)
        ok = fail(errno);
    m_fd = -1;
    m_buffer = std::vector<char>();
    return ok;
}

void SheetStream::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_used = 0;
    m_buffer = std::vector<char>();
}
