/*
 * Splits a HOST:PORT text into its parts, and extends the process-wide default TLS configuration,
 * which connections made afterwards start from.
 */
#include "updatecommands.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

bool parseServerOption(const QString& text, UpdateServerOptions* options)
{
    // The last colon divides the text, so "::1:443" gives host "::1" and port 443.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    // No colon (-1) or an empty host (0) leaves ok false, so the text is refused below.
    const int port = colon > 0 ? text.mid(colon + 1).toInt(&ok) : 0;
    if (!ok || port <= 0 || port > 65535)
        return false;
    *options = UpdateServerOptions{text.left(colon), port};
    return true;
}

int prepareTls(const CommandLine& cl)
{
    if (!QSslSocket::supportsSsl()) {
        printError(QStringLiteral("no TLS support available"));
        return 1;
    }
    if (cl.isSet("ca")) {
        if (!inputFileOpens(cl.value("ca"), QStringLiteral("certificate file")))
            return 1;
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(cl.value("ca"));
        if (certificates.isEmpty()) {
            printError(QStringLiteral("no certificate in %1").arg(cl.value("ca")));
            return 1;
        }
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        // Adds to the default authorities instead of replacing them.
        c.addCaCertificates(certificates);
        QSslConfiguration::setDefaultConfiguration(c);
    }
    return 0;
}
