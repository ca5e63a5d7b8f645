#ifndef SHEETSTREAM_H
#define SHEETSTREAM_H

// A buffered, write-only file for the worksheet and package parts. Every
// failing call keeps the system's reason (a full disk, a file-size limit, a
// removed folder), also when a write got only part of its bytes out.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <vector>

class SheetStream
{
public:
    SheetStream() = default;
    ~SheetStream();
    SheetStream(const SheetStream&) = delete;
    SheetStream& operator=(const SheetStream&) = delete;

    // Creates or truncates the file (a device is opened as it is).
    bool open(const QString& path);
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

private:
    bool fail(int error);
    bool writeAll(const char* data, std::size_t size, long long offset);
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
};

#endif // SHEETSTREAM_H
