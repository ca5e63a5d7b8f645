/*
 * Packs zip archives through minizip, whose file access is replaced by callbacks that work on one
 * file descriptor. The Stream holds that descriptor and the first errno; minizip hands it to every
 * callback as the opaque pointer, so it has to outlive the zip handle. Data goes down from the
 * public calls through minizip into the callbacks, while failures come back as return codes and
 * fail() adds the errno found in the Stream. Once m_failed is set, new entries and writes are
 * refused until open() resets it.
 */
#include "xlsxzipwriter.h"

#include <zip.h>

#include <davrel_safewrite.h>

#include <QDateTime>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Deflate can grow incompressible data a little; stay well below 4 GiB.
std::atomic<std::uint64_t> gZip64Threshold{0xF0000000ULL};

constexpr std::size_t kCopyChunk = 1 << 20;

} // namespace

struct XlsxZipWriter::Stream {
    QByteArray path;
    int fd = -1;
    int error = 0; // errno of the first failed call
    // Keeps the first error, since later ones are often just its consequences. A code of 0 becomes
    // EIO, because 0 in error means that nothing has failed.
    void note(int e)
    {
        if (error == 0)
            error = e ? e : EIO;
    }
};

namespace {

using Stream = XlsxZipWriter::Stream;

// Uses the path kept in the Stream and ignores the name minizip passes. Returning null makes
// zipOpen2_64 fail, after which open() reports the errno noted here.
voidpf ZCALLBACK fdOpen(voidpf opaque, const void*, int)
{
    auto* s = static_cast<Stream*>(opaque);
    s->fd = davrel::openRetrying(s->path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (s->fd < 0) {
        s->note(errno);
        return nullptr;
    }
    return s;
}

// The descriptor is opened write-only, so a read request is recorded as an error and yields no
// bytes.
uLong ZCALLBACK fdRead(voidpf opaque, voidpf, void*, uLong)
{
    static_cast<Stream*>(opaque)->note(EBADF);
    return 0;
}

uLong ZCALLBACK fdWrite(voidpf opaque, voidpf, const void* buffer, uLong size)
{
    auto* s = static_cast<Stream*>(opaque);
    const char* p = static_cast<const char*>(buffer);
    uLong done = 0;
    // The system may take fewer bytes than asked: if 60 of 100 are accepted, the next round writes
    // the other 40. An interrupted call is retried; other failures leave done short of size, which
    // minizip treats as a write error.
    while (done < size) {
        const ssize_t n = ::write(s->fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            s->note(errno);
            break;
        }
        if (n == 0) {
            s->note(ENOSPC);
            break;
        }
        done += uLong(n);
    }
    return done;
}

ZPOS64_T ZCALLBACK fdTell(voidpf opaque, voidpf)
{
    auto* s = static_cast<Stream*>(opaque);
    const off_t at = ::lseek(s->fd, 0, SEEK_CUR);
    if (at < 0) {
        s->note(errno);
        return ZPOS64_T(-1);
    }
    return ZPOS64_T(at);
}

// minizip seeks back to an entry's local header to fill in its checksum and sizes after the data,
// so the target has to be seekable.
long ZCALLBACK fdSeek(voidpf opaque, voidpf, ZPOS64_T offset, int origin)
{
    auto* s = static_cast<Stream*>(opaque);
    int whence = SEEK_SET;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        whence = SEEK_CUR;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        whence = SEEK_END;
    if (::lseek(s->fd, off_t(offset), whence) < 0) {
        s->note(errno);
        return -1;
    }
    return 0;
}

int ZCALLBACK fdClose(voidpf opaque, voidpf)
{
    auto* s = static_cast<Stream*>(opaque);
    int result = 0;
    // Only regular files are synced, because pipes and some devices reject it. A failed sync still
    // goes on to the close, so the descriptor is not leaked.
    struct stat st;
    // Make the bytes durable before the caller renames the file into place.
    if (::fstat(s->fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (const int reason = davrel::syncDescriptor(s->fd)) {
            s->note(reason);
            result = -1;
        }
    }
    if (const int reason = davrel::closeDescriptor(s->fd)) {
        s->note(reason);
        result = -1;
    }
    s->fd = -1;
    return result;
}

int ZCALLBACK fdError(voidpf opaque, voidpf)
{
    return static_cast<Stream*>(opaque)->error;
}

} // namespace

XlsxZipWriter::XlsxZipWriter() = default;

XlsxZipWriter::~XlsxZipWriter()
{
    close();
}

void XlsxZipWriter::setZip64Threshold(std::uint64_t bytes)
{
    gZip64Threshold.store(bytes);
}

std::uint64_t XlsxZipWriter::zip64Threshold()
{
    return gZip64Threshold.load();
}

bool XlsxZipWriter::isOpen() const
{
    return m_zip != nullptr;
}

// Returns false so that callers can return its result directly. It reads the errno from the
// Stream, so it has to run before the Stream is deleted.
bool XlsxZipWriter::fail(const QString& what)
{
    m_failed = true;
    const int e = m_stream ? m_stream->error : 0;
    m_error = e ? QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(e))) : what;
    return false;
}

bool XlsxZipWriter::open(const QString& path, int level)
{
    close();
    m_failed = false;
    m_error.clear();
    // A negative level selects 6 and anything above 9 is clamped, so -1 gives 6 and 12 gives 9.
    m_level = level < 0 ? 6 : (level > 9 ? 9 : level);
    m_stream = new Stream;
    m_stream->path = QFile::encodeName(path);

    zlib_filefunc64_def functions;
    std::memset(&functions, 0, sizeof functions);
    functions.zopen64_file = fdOpen;
    functions.zread_file = fdRead;
    functions.zwrite_file = fdWrite;
    functions.ztell64_file = fdTell;
    functions.zseek64_file = fdSeek;
    functions.zclose_file = fdClose;
    functions.zerror_file = fdError;
    functions.opaque = m_stream;
    m_zip = zipOpen2_64(m_stream->path.constData(), APPEND_STATUS_CREATE, nullptr, &functions);
    if (!m_zip) {
        fail(QStringLiteral("cannot create %1").arg(path));
        delete m_stream;
        m_stream = nullptr;
        return false;
    }
    return true;
}

bool XlsxZipWriter::openEntry(const char* name, std::uint64_t expectedSize)
{
    return startEntry(name, expectedSize, false);
}

bool XlsxZipWriter::openRawEntry(const char* name, std::uint64_t uncompressedSize, std::uint32_t crc)
{
    if (!startEntry(name, uncompressedSize, true))
        return false;
    // Held until closeEntry(), because minizip does not work out the size and checksum of data
    // that arrives already deflated.
    m_rawSize = uncompressedSize;
    m_rawCrc = crc;
    return true;
}

bool XlsxZipWriter::startEntry(const char* name, std::uint64_t expectedSize, bool raw)
{
    if (!m_zip || m_failed || m_entryOpen)
        return fail(QStringLiteral("cannot start entry %1").arg(QString::fromUtf8(name)));
    zip_fileinfo info;
    std::memset(&info, 0, sizeof info);
    const QDateTime now = QDateTime::currentDateTime();
    info.tmz_date.tm_sec = uInt(now.time().second());
    info.tmz_date.tm_min = uInt(now.time().minute());
    info.tmz_date.tm_hour = uInt(now.time().hour());
    info.tmz_date.tm_mday = uInt(now.date().day());
    // minizip counts months from 0, so March, which Qt numbers 3, is passed as 2.
    info.tmz_date.tm_mon = uInt(now.date().month() - 1);
    info.tmz_date.tm_year = uInt(now.date().year());
    // The header layout is fixed before any data arrives, so expectedSize decides, not the bytes
    // written. With the default threshold of 0xF0000000, an expected 0 gives 0 and 5 GiB gives 1;
    // a size equal to the threshold also gives 1.
    const int zip64 = expectedSize >= zip64Threshold() ? 1 : 0;
    // Flag bit 11: the entry name is UTF-8.
    const int err = zipOpenNewFileInZip4_64(m_zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, m_level,
                                            raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                                            1 << 11, zip64);
    if (err != ZIP_OK)
        return fail(QStringLiteral("cannot start entry %1").arg(QString::fromUtf8(name)));
    m_entryOpen = true;
    m_raw = raw;
    return true;
}

bool XlsxZipWriter::write(const void* data, std::size_t size)
{
    if (!m_entryOpen || m_failed)
        return fail(QStringLiteral("no entry open"));
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // minizip takes the length as an unsigned int, so larger buffers are split: 2.5 MiB goes
        // out as 1, 1 and 0.5 MiB.
        const unsigned piece = unsigned(size > kCopyChunk ? kCopyChunk : size);
        if (zipWriteInFileInZip(m_zip, p, piece) != ZIP_OK)
            return fail(QStringLiteral("cannot write the archive"));
        p += piece;
        size -= piece;
    }
    return true;
}

bool XlsxZipWriter::writeFile(const QString& path, qint64 offset)
{
    if (!m_entryOpen || m_failed)
        return fail(QStringLiteral("no entry open"));
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        // Set directly instead of through fail(), because the reason lies with the input file and
        // not with the archive's Stream.
        m_failed = true;
        m_error = QStringLiteral("cannot read %1: %2").arg(path, in.errorString());
        return false;
    }
    if (offset > 0 && !in.seek(offset)) {
        m_failed = true;
        m_error = QStringLiteral("cannot read %1: %2").arg(path, in.errorString());
        return false;
    }
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
        const qint64 n = in.read(buffer.data(), qint64(buffer.size()));
        if (n < 0) {
            m_failed = true;
            m_error = QStringLiteral("cannot read %1: %2").arg(path, in.errorString());
            return false;
        }
        if (n == 0)
            break;
        if (!write(buffer.data(), std::size_t(n)))
            return false;
    }
    return true;
}

bool XlsxZipWriter::closeEntry()
{
    if (!m_entryOpen)
        return fail(QStringLiteral("no entry open"));
    // Cleared before the result is known, so that close() does not try to end the same entry again
    // after a failure.
    m_entryOpen = false;
    const int err = m_raw ? zipCloseFileInZipRaw64(m_zip, m_rawSize, m_rawCrc) : zipCloseFileInZip(m_zip);
    m_raw = false;
    if (err != ZIP_OK)
        return fail(QStringLiteral("cannot finish the entry"));
    if (m_failed)
        return false;
    return true;
}

bool XlsxZipWriter::close()
{
    if (!m_zip) {
        delete m_stream;
        m_stream = nullptr;
        return !m_failed;
    }
    // Tracks whether an error is already reported: later steps still run to release minizip's
    // state, but call fail() only while ok is true, which preserves the earlier message.
    bool ok = !m_failed;
    if (m_entryOpen) {
        m_entryOpen = false;
        if (zipCloseFileInZip(m_zip) != ZIP_OK && ok)
            ok = fail(QStringLiteral("cannot finish the entry"));
    }
    const int err = zipClose(m_zip, nullptr);
    m_zip = nullptr;
    if (err != ZIP_OK && ok)
        ok = fail(QStringLiteral("cannot finish the archive"));
    // Catches an error that a callback noted but minizip's return codes did not pass on.
    if (ok && m_stream && m_stream->error != 0)
        ok = fail(QStringLiteral("cannot write the archive"));
    delete m_stream;
    m_stream = nullptr;
    return ok;
}
