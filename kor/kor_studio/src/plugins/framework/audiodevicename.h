// The name the timecode input gives a sound-card input: its description and
// one letter per sample format it supports, "Mic (USSF)". Header-only, so
// that the host can list inputs under the names the plug-in stores.
#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QString>

inline QString audioDeviceName(const QAudioDevice& device)
{
    QString letters;
    for (QAudioFormat::SampleFormat f : device.supportedSampleFormats()) {
        switch (f) {
        case QAudioFormat::Unknown:
            letters += QLatin1Char('N');
            break;
        case QAudioFormat::UInt8:
            letters += QLatin1Char('U');
            break;
        case QAudioFormat::Int16:
        case QAudioFormat::Int32:
            letters += QLatin1Char('S');
            break;
        case QAudioFormat::Float:
            letters += QLatin1Char('F');
            break;
        default:
            letters += QLatin1Char('*');
            break;
        }
    }
    return device.description() + QStringLiteral(" (") + letters + QLatin1Char(')');
}
