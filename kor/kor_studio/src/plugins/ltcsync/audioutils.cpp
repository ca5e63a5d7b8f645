/*
 * Maps a sample format to a fixed text that is not translated, so log lines read alike in every
 * interface language.
 */
#include "audioutils.h"

QString AudioUtils::sampleFormatToString(const QAudioFormat& format)
{
    switch (format.sampleFormat()) {
    case QAudioFormat::UInt8:
        return QStringLiteral("UnSignedInt");
    case QAudioFormat::Int16:
    case QAudioFormat::Int32:
        return QStringLiteral("SignedInt");
    case QAudioFormat::Float:
        return QStringLiteral("Float");
    default:
        return QStringLiteral("Unknown");
    }
}
