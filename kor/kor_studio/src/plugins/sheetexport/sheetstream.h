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
    QString errorString() const { return m_error; }

private:
    bool fail(int error);
    int m_fd = -1;
    QString m_path;
    QString m_error;
    std::vector<char> m_buffer;
    std::size_t m_used = 0;
};

#endif // SHEETSTREAM_H
