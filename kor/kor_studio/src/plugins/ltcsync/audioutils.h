#ifndef AUDIOUTILS_H
#define AUDIOUTILS_H

// Texts about audio formats for the time-code plug-in's log and options
// page.

#include <QAudioFormat>
#include <QString>

namespace AudioUtils {
// "UnSignedInt" (UInt8), "SignedInt" (Int16, Int32), "Float", else "Unknown".
QString sampleFormatToString(const QAudioFormat& format);
} // namespace AudioUtils

#endif // AUDIOUTILS_H
