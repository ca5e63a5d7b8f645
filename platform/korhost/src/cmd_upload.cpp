// korhost upload: one file to a TUS 1.0.0 server through libuikit's
// uploader, the way the host uploads files.
//
//   korhost upload FILE --endpoint URL [--chunk-size BYTES] [--credentials FILE]
//
// shows progress on a terminal and prints, once the server has the whole
// file, its name, size, SHA-256 and the upload's URL as JSON. Credentials
// never come from the command line: the bearer token and the subscription
// key are read from KORHOST_UPLOAD_TOKEN and KORHOST_UPLOAD_SUBSCRIPTION_KEY,
// or from the --credentials file (lines "token=..." and
// "subscription-key=...", # for comments). A connection lost during the run
// is resumed where the server stands; a new run starts a new upload. Failures
// exit with status 1 and the reason; Ctrl-C or SIGTERM cancels the upload and
// exits with 130.

#include "upload/tusuploader.h"

#include "commands.h"

#include <davrel_variant.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <memory>

namespace {

struct Credentials {
    QString token;
    QString subscriptionKey;
};

bool readCredentials(const QString& path, Credentials* c, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return false;
    }
    if (f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
        printError(QStringLiteral("warning: %1 can be read by other users").arg(path));
    int number = 0;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        ++number;
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString key = line.section(QLatin1Char('='), 0, 0).trimmed();
        const QString value = line.section(QLatin1Char('='), 1).trimmed();
        if (!line.contains(QLatin1Char('=')) || (key != QLatin1String("token") && key != QLatin1String("subscription-key"))) {
            *error = QStringLiteral("%1:%2: expected token=... or subscription-key=...").arg(path).arg(number);
            return false;
        }
        (key == QLatin1String("token") ? c->token : c->subscriptionKey) = value;
    }
    return true;
}

// BYTES, or with the suffix K or M (KiB, MiB).
qint64 parseSize(QString text)
{
    qint64 unit = 1;
    if (text.endsWith(QLatin1Char('K'), Qt::CaseInsensitive))
        unit = 1024;
    else if (text.endsWith(QLatin1Char('M'), Qt::CaseInsensitive))
        unit = 1024 * 1024;
    if (unit != 1)
        text.chop(1);
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n <= 0 || n > TusUploader::kMaxChunkSize / unit)
        return 0;
    return n * unit;
}

} // namespace

int uploadCommand(const CommandLine& cl)
{
    if (cl.arguments.size() != 1 || !cl.isSet("endpoint"))
        return cl.usageError(QStringLiteral("upload needs FILE and --endpoint URL"));
    const QString file = cl.arguments[0];
    const QUrl endpoint(cl.value("endpoint"), QUrl::StrictMode);
    if (!endpoint.isValid() || (endpoint.scheme() != QLatin1String("http") && endpoint.scheme() != QLatin1String("https"))
        || endpoint.host().isEmpty())
        return cl.usageError(QStringLiteral("--endpoint needs an http or https URL"));
    qint64 chunkSize = 0;
    if (cl.isSet("chunk-size") && (chunkSize = parseSize(cl.value("chunk-size"))) == 0)
        return cl.usageError(QStringLiteral("bad chunk size %1").arg(cl.value("chunk-size")));

    Credentials credentials;
    if (cl.isSet("credentials")) {
        QString error;
        if (!readCredentials(cl.value("credentials"), &credentials, &error)) {
            printError(QStringLiteral("upload failed: %1").arg(error));
            return 1;
        }
    } else {
        credentials.token = qEnvironmentVariable("KORHOST_UPLOAD_TOKEN");
        credentials.subscriptionKey = qEnvironmentVariable("KORHOST_UPLOAD_SUBSCRIPTION_KEY");
    }
    const QFileInfo info(file);
    if (!inputFileExists(file, QStringLiteral("file to upload")))
        return 1;

    TusUploader uploader(endpoint.toString());
    uploader.setChunkSize(chunkSize);
    uploader.setAuthentication(credentials.token, credentials.subscriptionKey);
    QString metadata;
    TusUploader::appendMetaData(metadata, QStringLiteral("filename"), davrel::Variant(info.fileName().toStdString()));

    TerminalProgressReporter progress(true);
    bool finished = false;
    QString reason;
    QEventLoop loop;
    // The bar and the byte count show the same bytes; the rate is that of
    // the whole upload so far, not of one chunk's buffered writes.
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&uploader, &TusUploader::uploadProgress, &loop,
                     [&](const QString&, qint64, qint64 sent, int, qint64) {
                         const qint64 size = info.size();
                         const double seconds = std::max<qint64>(1, clock.elapsed()) / 1000.0;
                         progress.setProgressAndText(
                             size > 0 ? int(std::min<qint64>(100, sent * 100 / size)) : 100,
                             QStringLiteral("%1 of %2 MiB, %3 MiB/s")
                                 .arg(double(sent) / 1048576.0, 0, 'f', 1)
                                 .arg(double(size) / 1048576.0, 0, 'f', 1)
                                 .arg(double(sent) / 1048576.0 / seconds, 0, 'f', 1));
                     });
    QObject::connect(&uploader, &TusUploader::uploadRetrying, &loop,
                     [&](const QString&, const QString& why, int retry, int delayMs) {
                         progress.end();
                         printError(QStringLiteral("upload: %1; retry %2 of %3 in %4 s")
                                        .arg(why)
                                        .arg(retry)
                                        .arg(uploader.retryPolicy().maxRetries)
                                        .arg(double(delayMs) / 1000.0, 0, 'f', 1));
                     });
    QObject::connect(&uploader, &TusUploader::uploadFinished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QObject::connect(&uploader, &TusUploader::uploadFailed, &loop, [&](const QString&, const QString& why) {
        reason = why;
        loop.quit();
    });

    gInterrupted = 0;
    auto watching = std::make_unique<InterruptWatch>();
    bool interrupted = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        if (gInterrupted && !interrupted) {
            interrupted = true;
            uploader.cancel();
        }
    });
    watch.start(50);
    if (!uploader.startUploadFile(file, metadata)) {
        printError(QStringLiteral("upload failed: cannot start the upload of %1").arg(file));
        return 1;
    }
    loop.exec();
    watch.stop();
    progress.end();
    watching.reset();

    if (interrupted) {
        const QString where = uploader.serverFilePath();
        printError(QStringLiteral("upload interrupted after %1 of %2 bytes%3")
                       .arg(uploader.confirmedOffset())
                       .arg(info.size())
                       .arg(where.isEmpty() ? QString() : QStringLiteral(" (the server keeps them at %1)").arg(where)));
        return 130;
    }
    if (!finished) {
        printError(QStringLiteral("upload failed: %1").arg(reason));
        return 1;
    }
    QJsonObject summary;
    summary.insert(QStringLiteral("file"), file);
    summary.insert(QStringLiteral("size"), info.size());
    // The uploader hashed the bytes as it sent them; after a retry or a
    // resume it cannot vouch for them, and the file is hashed again.
    QByteArray sha = uploader.sentSha256().toHex();
    if (sha.isEmpty()) {
        qint64 size = 0;
        fileDigest(file, &size, &sha);
    }
    summary.insert(QStringLiteral("sha256"), QString::fromLatin1(sha));
    summary.insert(QStringLiteral("location"), uploader.serverFilePath());
    return printJson(QJsonDocument(summary)) ? 0 : 2;
}
