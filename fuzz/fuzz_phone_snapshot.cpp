// The phone camera's snapshot payload over arbitrary bytes: the header
// (image offset, flags, capture time) and whatever image format Qt's
// readers recognise in the rest. A decoded picture is never empty and never
// larger than the decoder's bound.
#include "phonesnapshot.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QImage image;
    QDateTime time;
    if (!phonesnapshot::decode(bytes, &image, &time))
        return 0;
    if (image.isNull() || image.width() > phonesnapshot::kMaxSide || image.height() > phonesnapshot::kMaxSide)
        std::abort();
    return 0;
}
