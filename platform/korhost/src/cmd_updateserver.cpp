// korhost update-server: one request to the update server over TLS, the way
// the update checker asks for the versions of a product.
//
//   korhost update-server list --server HOST:PORT --id PRODUCT [--mask M] [--ca FILE]
//
// prints the server's reply as JSON, or the error tree ("error" with its
// message, command, id and mask) and then exits with status 1. --ca adds the
// certificates of FILE to the ones the server's certificate is verified
// against; verification itself always happens.

#include "update/updateservercomm.h"

#include "commands.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <exception>

namespace {

QString valueText(const davrel::Variant& v)
{
    try {
        return QString::fromStdString(v.toStdString());
    } catch (const std::exception&) {
        return QString::fromStdString(v.toJsonString());
    }
}

// Inserts value under the dotted name, one object per level.
void insertDotted(QJsonObject& object, const QStringList& parts, int at, const QString& value)
{
    if (at == parts.size() - 1) {
        object.insert(parts[at], value);
        return;
    }
    QJsonObject child = object.value(parts[at]).toObject();
    insertDotted(child, parts, at + 1, value);
    object.insert(parts[at], child);
}

QJsonObject treeToJson(const davrel::SettingsFile& tree)
{
    davrel::SettingsFile::SortedValueMap values;
    tree.getAll(values, std::string());
    QJsonObject root;
    for (const auto& v : values)
        insertDotted(root, QString::fromStdString(v.first).split(QLatin1Char('.')), 0, valueText(v.second));
    return root;
}

} // namespace

int updateServerCommand(const CommandLine& cl)
{
    if (cl.arguments.size() != 1 || cl.arguments[0] != QLatin1String("list"))
        return cl.usageError(QStringLiteral("update-server needs the request: list"));
    const QString server = cl.value("server");
    const int colon = server.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const int port = colon > 0 ? server.mid(colon + 1).toInt(&portOk) : 0;
    if (!portOk || port <= 0 || port > 65535)
        return cl.usageError(QStringLiteral("--server needs HOST:PORT"));
    if (!cl.isSet("id"))
        return cl.usageError(QStringLiteral("update-server list needs --id PRODUCT"));
    if (!QSslSocket::supportsSsl()) {
        printError(QStringLiteral("no TLS support available"));
        return 1;
    }
    if (cl.isSet("ca")) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(cl.value("ca"));
        if (certificates.isEmpty()) {
            printError(QStringLiteral("no certificate in %1").arg(cl.value("ca")));
            return 1;
        }
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.addCaCertificates(certificates);
        QSslConfiguration::setDefaultConfiguration(c);
    }

    UpdateServerComm comm(nullptr, UpdateServerOptions{server.left(colon), port});
    davrel::SettingsFile result;
    bool answered = false;
    QEventLoop loop;
    auto* request = new ServerListRequest(comm, nullptr, cl.value("id"), cl.value("mask"));
    QObject::connect(request, &ServerRequest::reply, &loop, [&](const davrel::SettingsFile& sf) {
        result = sf;
        answered = true;
        loop.quit();
    });
    request->start();
    // The client bounds its own waits; this only guards the loop.
    QTimer::singleShot(180000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!answered) {
        printError(QStringLiteral("no answer from the update client"));
        return 1;
    }
    if (!printJson(QJsonDocument(treeToJson(result))))
        return 2;
    if (result.hasSubTree(updateserver::ERROR_SECTION)) {
        const davrel::Variant* message = result.findValue("error.message");
        printError(message ? valueText(*message) : QStringLiteral("the update server request failed"));
        return 1;
    }
    return 0;
}
