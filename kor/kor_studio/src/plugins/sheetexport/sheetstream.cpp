/*
 * Collects appended bytes in a buffer and sends them to a file descriptor, as they are or through
 * zlib. setDeflated() comes before open(), then writes with an optional holdHead() after the first
 * ones, patches, and finish(). In a deflated file the compressed body goes out first, behind a
 * gap, which finishDeflated() fills with header and head once size and CRC are known. The first
 * failure stays in m_error and makes later writes and finish() return false until the next open().
 */
#include "sheetstream.h"

#include <QFile>

#include <davrel_safewrite.h>

#include <zlib.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr std::size_t kBufferSize = 1 << 16;
// A stored deflate block carries at most this many bytes.
constexpr std::size_t kStoredBlock = 65535;
const char kDeflatedTag[8] = {'\0', 'K', 'S', 'D', 'E', 'F', 'L', '\x01'};

// A started block counts as a whole one and adds five bytes: 65536 bytes need two blocks and take
// 65546, and 0 bytes take 0.
std::size_t storedSize(std::size_t bytes)
{
    return bytes + 5 * ((bytes + kStoredBlock - 1) / kStoredBlock);
}

void putLittle(char* at, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = char((value >> (8 * i)) & 0xFF);
}

std::uint64_t getLittle(const char* at, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | std::uint8_t(at[i]);
    return v;
}
} // namespace

SheetStream::SheetStream() = default;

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

// push() and patch() look at m_deflate too, and push() then uses the m_z that open() made, so
// change this only between files.
void SheetStream::setDeflated(bool on, int level)
{
    m_deflate = on;
    m_level = level < 0 ? 6 : (level > 9 ? 9 : level);
}

void SheetStream::endDeflate()
{
    if (m_z) {
        deflateEnd(m_z.get());
        m_z.reset();
    }
    m_out = std::vector<char>();
    m_head = QByteArray();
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
    m_bodyStarted = false;
    m_bodyCrc = std::uint32_t(crc32(0L, Z_NULL, 0));
    m_bodySize = 0;
    m_fd = davrel::openRetrying(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return fail(errno);
    m_buffer.resize(kBufferSize);
    if (m_deflate) {
        m_z = std::make_unique<z_stream_s>();
        std::memset(m_z.get(), 0, sizeof(z_stream_s));
        // Raw deflate, as a zip entry holds it, with the archive's settings.
        if (deflateInit2(m_z.get(), m_level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            m_z.reset();
            ::close(m_fd);
            m_fd = -1;
            return fail(ENOMEM);
        }
        m_out.resize(kBufferSize);
    }
    return true;
}

void SheetStream::holdHead()
{
    if (m_fd < 0 || !m_deflate || m_bodyStarted)
        return;
    // The head starts at the first byte of the text, so an index in m_head equals the position()
    // the byte was written at; patch() counts on that.
    m_head.append(m_buffer.data(), qsizetype(m_used));
    m_used = 0;
}

// Writes all bytes at the file's position, or at offset when it is not
// negative.
bool SheetStream::writeAll(const char* data, std::size_t size, long long offset)
{
    std::size_t done = 0;
    while (done < size) {
        // A short write goes on from done. pwrite() leaves the file position alone, so appending
        // continues at the end after a patch.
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

bool SheetStream::push(const char* data, std::size_t size, bool last)
{
    if (!m_deflate)
        return writeAll(data, size, -1);
    if (!m_bodyStarted) {
        // Room for the header and the held-back bytes, written at the end.
        const off_t start = off_t(kDeflatedHeaderSize + storedSize(std::size_t(m_head.size())));
        // A 300-byte head puts the body at 20 + 305 = 325. The head's length must not change from
        // here on, so holdHead() checks m_bodyStarted.
        if (::lseek(m_fd, start, SEEK_SET) != start)
            return fail(errno);
        m_bodyStarted = true;
    }
    z_stream_s& z = *m_z;
    std::size_t fed = 0;
    for (;;) {
        // zlib counts in 32 bits: feed at most 1 GiB at a time.
        if (z.avail_in == 0 && fed < size) {
            const std::size_t piece = size - fed > (std::size_t(1) << 30) ? (std::size_t(1) << 30) : size - fed;
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + fed));
            z.avail_in = uInt(piece);
            m_bodyCrc = std::uint32_t(crc32(m_bodyCrc, z.next_in, z.avail_in));
            fed += piece;
        }
        // Z_FINISH waits until the last piece is fed. A last call with size 0 still passes here
        // and writes the block that ends the stream.
        const int flush = last && fed == size ? Z_FINISH : Z_NO_FLUSH;
        z.next_out = reinterpret_cast<Bytef*>(m_out.data());
        z.avail_out = uInt(m_out.size());
        const int rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR)
            return fail(EIO);
        const std::size_t produced = m_out.size() - z.avail_out;
        if (produced > 0 && !writeAll(m_out.data(), produced, -1))
            return false;
        // Output space left over shows that zlib has nothing more to hand out for this input; a
        // full m_out may mean more is waiting, so the loop goes round again. Finishing ends only
        // at Z_STREAM_END.
        if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && fed == size && z.avail_out != 0))
            break;
    }
    m_bodySize += size;
    return true;
}

// On a deflated stream this only feeds the compressor, which may keep the bytes for later, and it
// starts the body, so a holdHead() after it does nothing.
bool SheetStream::flush()
{
    if (m_fd < 0)
        return fail(EBADF);
    if (!m_error.isEmpty())
        return false;
    if (m_used == 0)
        return true;
    if (!push(m_buffer.data(), m_used, false))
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
    // With 65000 bytes buffered, 1000 more first push those out and then start the buffer anew,
    // which keeps the order.
    if (m_used + size > m_buffer.size()) {
        if (!flush())
            return false;
        // Large pieces go straight out.
        if (size > m_buffer.size())
            return push(data, size, false);
    }
    std::memcpy(m_buffer.data() + m_used, data, size);
    m_used += size;
    return true;
}

bool SheetStream::patch(unsigned long long offset, const char* data, std::size_t size)
{
    // Buffered bytes must reach the file first, or a later flush would write the old ones over the
    // patch.
    if (!m_deflate)
        return flush() && writeAll(data, size, (long long)offset);
    if (m_fd < 0)
        return fail(EBADF);
    if (!m_error.isEmpty())
        return false;
    if (offset + size > (unsigned long long)m_head.size())
        return fail(EINVAL);
    std::memcpy(m_head.data() + offset, data, size);
    return true;
}

bool SheetStream::finishDeflated()
{
    if (!push(m_buffer.data(), m_used, true))
        return false;
    m_used = 0;
    // The header and the held-back bytes as stored blocks, none of them
    // final: the compressed rest that follows ends the deflate stream.
    const std::size_t headSize = std::size_t(m_head.size());
    std::vector<char> front(kDeflatedHeaderSize + storedSize(headSize));
    const std::uint32_t headCrc =
        std::uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(m_head.constData()), uInt(headSize)));
    std::memcpy(front.data(), kDeflatedTag, sizeof kDeflatedTag);
    // Joins both checksums as if the text had been read in one go, which takes the body's length.
    // The head's is computed only now because patch() could change it until here.
    putLittle(front.data() + 8, crc32_combine(headCrc, m_bodyCrc, z_off_t(m_bodySize)), 4);
    putLittle(front.data() + 12, headSize + m_bodySize, 8);
    char* at = front.data() + kDeflatedHeaderSize;
    for (std::size_t done = 0; done < headSize;) {
        // A head of 70000 bytes becomes blocks of 65535 and 4465, each with its length and that
        // length's complement, as deflate requires.
        const std::size_t n = headSize - done > kStoredBlock ? kStoredBlock : headSize - done;
        at[0] = 0; // not final, stored
        putLittle(at + 1, n, 2);
        putLittle(at + 3, ~n & 0xFFFF, 2);
        std::memcpy(at + 5, m_head.constData() + done, n);
        at += 5 + n;
        done += n;
    }
    return writeAll(front.data(), front.size(), 0);
}

bool SheetStream::finish()
{
    if (m_fd < 0)
        return m_error.isEmpty() ? fail(EBADF) : false;
    bool ok = m_error.isEmpty() && (m_deflate ? finishDeflated() : flush());
    // The descriptor is closed even when writing failed; its own error counts only if nothing went
    // wrong before.
    if (const int reason = davrel::closeDescriptor(m_fd); reason != 0 && ok)
        ok = fail(reason);
    m_fd = -1;
    m_buffer = std::vector<char>();
    endDeflate();
    return ok;
}

void SheetStream::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_used = 0;
    m_buffer = std::vector<char>();
    endDeflate();
}

bool SheetStream::readDeflatedHeader(const char* data, std::size_t size, DeflatedHeader* header)
{
    if (size < kDeflatedHeaderSize || std::memcmp(data, kDeflatedTag, sizeof kDeflatedTag) != 0)
        return false;
    header->crc = std::uint32_t(getLittle(data + 8, 4));
    header->size = getLittle(data + 12, 8);
    return true;
}
