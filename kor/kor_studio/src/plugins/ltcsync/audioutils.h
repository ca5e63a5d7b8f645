#ifndef AUDIOUTILS_H
#define AUDIOUTILS_H

#include <QAudioFormat>
#include <QString>

namespace AudioUtils {
// "UnSignedInt" (UInt8), "SignedInt" (Int16, Int32), "Float", else "Unknown".
QString sampleFormatToString(const QAudioFormat& format);
} // namespace AudioUtils

#endif // AUDIOUTILS_H
