#include "phonesnapshot.h"

#include <QBuffer>
#include <QImageReader>

#include <cstdint>

namespace phonesnapshot {

namespace {

// Big-endian reads inside the first limit bytes of a buffer; a field that
// lies beyond the limit reads as 0.
int64_t readBigEndian(const QByteArray& bytes, int offset, int size, int limit)
{
    if (offset < 0 || offset + size > limit || offset + size > bytes.size())
        return 0;
    uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | uint8_t(bytes[offset + i]);
    if (size < 8 && (value & (uint64_t(1) << (size * 8 - 1))))
        value |= ~uint64_t(0) << (size * 8); // sign extension
    return int64_t(value);
}

} // namespace

bool decode(const QByteArray& bytes, QImage* image, QDateTime* captureTime)
{
    if (bytes.size() < 2)
        return false;
    const int n = int(int16_t(uint16_t(uint8_t(bytes[0])) << 8 | uint8_t(bytes[1])));
    if (n < 0 || n > bytes.size())
        return false;
    const int flags = int(readBigEndian(bytes, 3, 1, n));
    const int64_t ms = readBigEndian(bytes, 4, 8, n);
    // A few header bytes can claim a picture of any size: the size is read
    // before anything is decoded, and a picture larger than a phone's
    // preview is refused.
    QByteArray imageBytes = QByteArray::fromRawData(bytes.constData() + n, bytes.size() - n);
    QBuffer buffer(&imageBytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide)
        return false;
    QImage loaded;
    if (!reader.read(&loaded) || loaded.isNull() || loaded.width() > kMaxSide || loaded.height() > kMaxSide)
        return false;
    const bool horizontal = flags & 1;
    const bool vertical = flags & 2;
    if (horizontal || vertical)
        loaded = loaded.mirrored(horizontal, vertical);
    *image = loaded;
    *captureTime = QDateTime::fromMSecsSinceEpoch(ms);
    return true;
}

} // namespace phonesnapshot
