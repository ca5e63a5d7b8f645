#ifndef SHEETSTREAM_H
#define SHEETSTREAM_H

// A buffered, write-only file for the worksheet and package parts. Every
// failing call keeps the system's reason (a full disk, a file-size limit, a
// removed folder), also when a write got only part of its bytes out.
//
// A deflated stream compresses its bytes as they come, so that a large
// worksheet takes about its share of the package on disk instead of its
// whole text. Its file holds a small header (a tag, the CRC-32 and the size
// of the text), then the text as raw deflate data ready to be copied into a
// zip entry: the bytes held back with holdHead() as stored blocks, written
// when the stream finishes (so that patch() can still change them), then
// the rest as one deflate stream that ends with the final block.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct z_stream_s;

class SheetStream
{
public:
    SheetStream();
    ~SheetStream();
    SheetStream(const SheetStream&) = delete;
    SheetStream& operator=(const SheetStream&) = delete;

    // Files opened afterwards are deflated at level (0..9) when on.
    void setDeflated(bool on, int level = 6);
    bool isDeflated() const { return m_deflate; }

    // Creates or truncates the file (a device is opened as it is).
    bool open(const QString& path);
    // A deflated stream keeps the bytes written so far in memory, where
    // patch() can change them, until it finishes; later bytes are
    // compressed. Only before anything was compressed; nothing when plain.
    void holdHead();
    bool isOpen() const { return m_fd >= 0; }
    // Appends bytes; false once anything failed.
    bool write(const char* data, std::size_t size);
    bool flush();
    // Flushes and closes; false when either failed.
    bool finish();
    // Closes without caring for unwritten bytes.
    void close();
    QString fileName() const { return m_path; }
    // Bytes written so far (buffered ones included).
    unsigned long long position() const { return m_position; }
    // Overwrites bytes written before, at offset; false once anything failed.
    // A deflated stream can change only the bytes it holds back.
    bool patch(unsigned long long offset, const char* data, std::size_t size);

    // The range of the cells written, for the worksheet's dimension: the
    // place of its reference in the file (set by the head) and the last row
    // and column that hold a cell.
    void markDimension(unsigned long long offset) { m_dimensionOffset = offset; m_hasDimension = true; }
    bool hasDimension() const { return m_hasDimension; }
    unsigned long long dimensionOffset() const { return m_dimensionOffset; }
    void noteCell(int row, int column)
    {
        if (row > m_lastRow)
            m_lastRow = row;
        if (column > m_lastColumn)
            m_lastColumn = column;
    }
    int lastRow() const { return m_lastRow; }
    int lastColumn() const { return m_lastColumn; }
    QString errorString() const { return m_error; }

    // The header of a deflated stream's file: what a zip entry of the text
    // needs besides the deflate data, which follows the header.
    struct DeflatedHeader {
        std::uint32_t crc = 0;
        std::uint64_t size = 0; // of the text
    };
    static constexpr std::size_t kDeflatedHeaderSize = 20;
    // Reads the header from the first bytes of a file; false when they are
    // not one (a plain file).
    static bool readDeflatedHeader(const char* data, std::size_t size, DeflatedHeader* header);

private:
    bool fail(int error);
    bool writeAll(const char* data, std::size_t size, long long offset);
    // Plain: writes the bytes out. Deflated: compresses them (finishing the
    // deflate stream when last) and writes what comes out.
    bool push(const char* data, std::size_t size, bool last);
    bool finishDeflated();
    void endDeflate();
    int m_fd = -1;
    QString m_path;
    QString m_error;
    std::vector<char> m_buffer;
    std::size_t m_used = 0;
    unsigned long long m_position = 0;
    unsigned long long m_dimensionOffset = 0;
    bool m_hasDimension = false;
    int m_lastRow = 0;
    int m_lastColumn = 0;

    bool m_deflate = false;
    int m_level = 6;
    std::unique_ptr<z_stream_s> m_z;
    std::vector<char> m_out;
    QByteArray m_head;            // held back, uncompressed
    bool m_bodyStarted = false;   // compressed bytes were written
    std::uint32_t m_bodyCrc = 0;  // of the bytes after the head
    std::uint64_t m_bodySize = 0;
};

#endif // SHEETSTREAM_H
