#ifndef PHONESNAPSHOT_H
#define PHONESNAPSHOT_H

// The decoder of the phone camera's snapshot payload (the live view's
// pictures), apart from the transport so that it can be run on any bytes.

#include <QByteArray>
#include <QDateTime>
#include <QImage>

namespace phonesnapshot {

// Pictures wider or higher than this are refused (a phone's preview is far
// smaller).
constexpr int kMaxSide = 4096;

// The snapshot payload: a signed 16-bit offset N of the image, a byte
// ignored, the flags (bit 0 mirror horizontally, bit 1 vertically) and
// the capture time (i64 ms since the epoch), big-endian, then the image
// from N to the end. False when it is not a snapshot or the image does
// not load, or when it is wider or higher than kMaxSide.
bool decode(const QByteArray& bytes, QImage* image, QDateTime* captureTime);

} // namespace phonesnapshot

#endif
