/*
 * Looks for the reason a configuration file gave no configuration and returns it as one sentence.
 * The tests run from the path to the content, and the first that fails answers, so each may rely
 * on those before it. There is no answer for a good file: ask only once loading has come to
 * nothing.
 */
#include "configurationproblem.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

QString configurationProblem(const QString& file)
{
    const QFileInfo info(file);
    if (!info.exists())
        return QStringLiteral("no configuration file %1").arg(file);
    if (info.isDir())
        return QStringLiteral("%1 is a folder, not a configuration file").arg(file);
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the configuration file %1: %2").arg(file, f.errorString());
    // The loader reads at most 8 MiB; so does the explanation, whatever the
    // file (a device such as /dev/zero never ends).
    constexpr qint64 kLargest = qint64(8) << 20;
    // The one byte more tells a full file from one too large: exactly 8 MiB reads as 8388608 bytes
    // and passes, anything longer as 8388609.
    const QByteArray bytes = f.read(kLargest + 1);
    if (bytes.size() > kLargest)
        return QStringLiteral("the configuration file %1 is larger than %2 MiB").arg(file).arg(kLargest >> 20);
    if (bytes.isEmpty())
        return QStringLiteral("the configuration file %1 is empty").arg(file);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("the configuration file %1 is not JSON: %2 at byte %3")
            .arg(file, error.errorString())
            .arg(error.offset);
    if (!document.isObject())
        return QStringLiteral("the configuration file %1 holds no JSON object").arg(file);
    return QStringLiteral("the configuration file %1 holds an empty JSON object").arg(file);
}
