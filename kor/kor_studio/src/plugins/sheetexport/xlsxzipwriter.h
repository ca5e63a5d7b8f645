#ifndef XLSXZIPWRITER_H
#define XLSXZIPWRITER_H

// The small zip writer that packs an xlsx workbook: minizip over zlib,
// writing through file descriptors of our own so that a failing write is
// reported with the system's reason. One entry is open at a time; entries
// are deflated at the archive's level and stored in the order written. An
// entry whose size reaches the Zip64 threshold gets Zip64 headers, and the
// archive gets a Zip64 end record when its size or entry count needs one.
//
// Calling order: open(); then per entry openEntry() or openRawEntry(),
// write() and/or writeFile(), closeEntry(); finally close(). Every call answers true on
// success; after a failure errorString() tells why and the writer only
// accepts close(), which ends the archive as far as it got.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

class XlsxZipWriter
{
public:
    XlsxZipWriter();
    ~XlsxZipWriter();
    XlsxZipWriter(const XlsxZipWriter&) = delete;
    XlsxZipWriter& operator=(const XlsxZipWriter&) = delete;

    // Creates (or truncates) the archive at path; level 0..9.
    bool open(const QString& path, int level);
    // Starts an entry; expectedSize is the entry's uncompressed size when
    // known (it decides Zip64), 0 when small.
    bool openEntry(const char* name, std::uint64_t expectedSize = 0);
    // Starts an entry whose bytes are given already deflated (raw deflate
    // data, as the entry stores them), with the CRC-32 and size of the
    // uncompressed text.
    bool openRawEntry(const char* name, std::uint64_t uncompressedSize, std::uint32_t crc);
    // Appends bytes to the open entry.
    bool write(const void* data, std::size_t size);
    // Appends a file from offset to its end to the open entry, read in
    // pieces.
    bool writeFile(const QString& path, qint64 offset = 0);
    // Ends the open entry (deflate flush, checksum, sizes).
    bool closeEntry();
    // Writes the central directory and closes the file; also ends an entry
    // still open. Safe to call more than once.
    bool close();

    bool isOpen() const;
    QString errorString() const { return m_error; }

    // Entries at least this large get Zip64 headers; tests lower it.
    static void setZip64Threshold(std::uint64_t bytes);
    static std::uint64_t zip64Threshold();

    struct Stream; // the descriptor state minizip writes through

private:
    bool fail(const QString& what);
    bool startEntry(const char* name, std::uint64_t expectedSize, bool raw);

    Stream* m_stream = nullptr;
    void* m_zip = nullptr;
    bool m_entryOpen = false;
    bool m_raw = false;
    std::uint64_t m_rawSize = 0;
    std::uint32_t m_rawCrc = 0;
    bool m_failed = false;
    int m_level = 6;
    QString m_error;
};

#endif // XLSXZIPWRITER_H
