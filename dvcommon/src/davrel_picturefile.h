// Pictures saved as PNG files the safe way (davrel_safewrite.h): encoded in
// memory first, then written through a checked temporary file and renamed,
// so that a full disk or a kill never leaves a cut picture, and every
// failure is reported with its reason (QImage::save to a file answers true
// even when its last buffered write failed).
#pragma once

#include "davrel_safewrite.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>

#include <cstring>

namespace davrel {

// false with the reason in *error (when given).
inline bool savePng(const QImage& picture, const QString& path, QString* error = nullptr)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (picture.isNull() || !buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) {
        if (error)
            *error = QStringLiteral("the picture cannot be encoded");
        return false;
    }
    buffer.close();
    const int reason = writeFileReplacing(QFile::encodeName(path).toStdString(), bytes.constData(),
                                          static_cast<std::size_t>(bytes.size()));
    if (reason != 0 && error)
        *error = QString::fromLocal8Bit(std::strerror(reason));
    return reason == 0;
}

} // namespace davrel
