// korhost update-server: one request to the update server over TLS, the way
// the update checker asks for the versions of a product.
//
//   korhost update-server list --server HOST:PORT --id PRODUCT [--mask M] [--ca FILE]
//
// prints the server's reply as JSON, or the error tree ("error" with its
// message, command, id and mask) and then exits with status 1. --ca adds the
// certificates of FILE to the ones the server's certificate is verified
// against; verification itself always happens.
//
//   korhost update-server download --server HOST:PORT --id PRODUCT --version X.Y.Z --dir DIR [--ca FILE]
//
// asks for the product's versions as the update checker does and downloads
// the installer of that version into DIR (in place of the folder chooser),
// with progress on a terminal; prints the file's path, size and SHA-256 as
// JSON, or the reason and exits with status 1.

#include "update/autoupdate.h"
#include "update/updateservercomm.h"

#include "commands.h"
#include "updatecommands.h"

#include <davrel_handover.h>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <exception>
#include <map>

namespace {

QString valueText(const davrel::Variant& v)
{
    try {
        return QString::fromStdString(v.toStdString());
    } catch (const std::exception&) {
        return QString::fromStdString(v.toJsonString());
    }
}

// A value of the reply as JSON: numbers and booleans as such, the rest as
// text.
QJsonValue valueJson(const davrel::Variant& v)
{
    switch (v.type) {
    case 'B':
        return QJsonValue(v.toBool());
    case 'I':
    case 'J':
        return QJsonValue(qint64(v.toInt64()));
    case 'F':
        return QJsonValue(v.toDouble());
    default:
        return QJsonValue(valueText(v));
    }
}

// The dotted names of the reply as a tree, each object built once: the
// reply may hold tens of thousands of values.
struct Node {
    std::map<QString, Node> children;
    QJsonValue value;
};

QJsonValue nodeJson(const Node& node)
{
    if (node.children.empty())
        return node.value;
    QJsonObject object;
    for (const auto& c : node.children)
        object.insert(c.first, nodeJson(c.second));
    return object;
}

QJsonObject treeToJson(const davrel::SettingsFile& tree)
{
    davrel::SettingsFile::SortedValueMap values;
    tree.getAll(values, std::string());
    Node root;
    for (const auto& v : values) {
        Node* node = &root;
        for (const QString& part : QString::fromStdString(v.first).split(QLatin1Char('.')))
            node = &node->children[part];
        node->value = valueJson(v.second);
    }
    return nodeJson(root).toObject();
}

int downloadCommand(const CommandLine& cl, const UpdateServerOptions& options)
{
    if (!cl.isSet("version") || !cl.isSet("dir"))
        return cl.usageError(QStringLiteral("update-server download needs --version X.Y.Z and --dir DIR"));
    const QString folder = cl.value("dir");
    if (!QFileInfo(folder).isDir()) {
        printError(QStringLiteral("no folder %1").arg(folder));
        return 1;
    }
    DvVersion none{};
    // Version 0.0.0, so that every offered version is newer.
    CommandLineApp app(cl.value("id"), options, none, 0);
    AutoUpdate update(&app);
    update.setDownloadFolder(folder);
    const QString wanted = cl.value("version");
    TerminalProgressReporter progress(true);
    QEventLoop loop;
    QString failure;
    QString path;
    QObject::connect(&update, &AutoUpdate::failedToGetVersions, &loop, [&] {
        failure = QStringLiteral("could not get the versions of %1 from %2").arg(app.productName(), update.serverString());
        loop.quit();
    });
    QObject::connect(&update, &AutoUpdate::versionsUpdated, &loop, [&] {
        // The version as the dialog shows it (2.0.0) or by its internal
        // name (v2_0_0).
        QString name;
        QStringList offered;
        for (const AutoUpdate::Version& v : update.versions()) {
            offered << v.version;
            if (v.name == wanted || v.version == wanted)
                name = v.name;
        }
        if (name.isEmpty()) {
            failure = QStringLiteral("the server offers no version %1 of %2 (it offers: %3)")
                          .arg(wanted, app.productName(),
                               offered.isEmpty() ? QStringLiteral("none") : offered.join(QStringLiteral(", ")));
            loop.quit();
        } else if (!update.updateToVersion(name) && failure.isEmpty()) {
            failure = QStringLiteral("the download of %1 could not start").arg(wanted);
            loop.quit();
        }
    });
    QObject::connect(&update, &AutoUpdate::downloadFailed, &loop, [&](const QString& reason) {
        failure = reason;
        loop.quit();
    });
    QObject::connect(&update, &AutoUpdate::downloadProgress, &loop, [&](qint64 received, qint64 total) {
        // An unknown size shows the bytes so far only.
        const QString text = QStringLiteral("%1 bytes").arg(received);
        if (total > 0)
            progress.setProgressAndText(int(received * 100 / total), text);
        else
            progress.setStatusText(text);
    });
    QObject::connect(&update, &AutoUpdate::downloadFinished, &loop, [&](const QString& file) {
        path = file;
        loop.quit();
    });
    update.refresh();
    // The client bounds its own waits; this only guards the loop.
    QTimer::singleShot(600000, &loop, [&] {
        failure = QStringLiteral("timed out");
        loop.quit();
    });
    loop.exec();
    progress.end();
    if (path.isEmpty()) {
        printError(QStringLiteral("update-server download failed: %1").arg(failure));
        return 1;
    }
    qint64 size = 0;
    QByteArray sha;
    if (!fileDigest(path, &size, &sha)) {
        printError(QStringLiteral("cannot read %1").arg(path));
        return 1;
    }
    QJsonObject out;
    out.insert(QStringLiteral("file"), QDir::cleanPath(path));
    out.insert(QStringLiteral("size"), double(size));
    out.insert(QStringLiteral("sha256"), QString::fromLatin1(sha));
    return printJson(QJsonDocument(out)) ? 0 : 2;
}

} // namespace

int updateServerCommand(const CommandLine& cl)
{
    const QString kind = cl.arguments.value(0);
    if (cl.arguments.size() != 1 || (kind != QLatin1String("list") && kind != QLatin1String("download")))
        return cl.usageError(QStringLiteral("update-server needs the request: list or download"));
    UpdateServerOptions server;
    if (!parseServerOption(cl.value("server"), &server))
        return cl.usageError(QStringLiteral("--server needs HOST:PORT"));
    if (!cl.isSet("id"))
        return cl.usageError(QStringLiteral("update-server %1 needs --id PRODUCT").arg(kind));
    if (const int status = prepareTls(cl))
        return status;
    if (kind == QLatin1String("download"))
        return downloadCommand(cl, server);

    UpdateServerComm comm(nullptr, server);
    davrel::SettingsFile result;
    bool answered = false;
    QEventLoop loop;
    auto* request = new ServerListRequest(comm, nullptr, cl.value("id"), cl.value("mask"));
    QObject::connect(request, &ServerRequest::reply, &loop, [&](const davrel::SettingsFile& sf) {
        // Qt's copy, made on the request thread and queued to this one (see
        // SettingsFile's copy constructor).
        davrel::handOverAcquire(&sf);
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
