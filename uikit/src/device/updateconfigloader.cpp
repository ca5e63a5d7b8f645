/*
 * Turns a unit's product code into the firmware-update jobs configured for it.
 * createUpdateJobsList loads the JSON resource, takes the product code from the device id and asks
 * an UpdateConfigProcessor, which goes from code to series and from series to jobs. Loading
 * reports a failure in the journal and as an empty object, and a lookup without a match gives an
 * empty result, so the caller simply gets an id without jobs.
 */
#include "device/updateconfigloader.h"

#include <journaller.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>

#include <new>

namespace dv::ui::fwu {

const std::string UPDATE_CONFIG_FILE = ":/firmwareupdater/resources/update.config";

namespace {

const char* const kLoader = "loadUpdateConfigFile";

// A string or an array of strings; anything else is empty (non-string
// elements of an array are left out).
QStringList stringList(QJsonValue const& v)
{
    if (v.isString())
        return {v.toString()};
    QStringList list;
    // An array of "a", 5 and "b" gives "a" and "b".
    if (v.isArray())
        for (const QJsonValue& e : v.toArray())
            if (e.isString())
                list << e.toString();
    return list;
}

} // namespace

QJsonObject loadUpdateConfigFile(std::string const& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        DAVREL_LOG_FN(davrel::JL_ERROR, kLoader, "File does not exist or unreadable: " << path);
        return {};
    }
    // A configuration is a few kilobytes; a larger file (a device such as
    // /dev/zero, a wrong path) is refused before it is read into memory.
    constexpr qint64 kLargest = qint64(8) << 20;
    QByteArray bytes;
    try {
        // One byte more than the limit is requested, so a file of exactly 8388608 bytes passes and
        // a longer one shows itself without its size being asked.
        bytes = file.read(kLargest + 1);
    } catch (const std::bad_alloc&) {
        // A failed allocation is then reported like an empty file.
        bytes.clear();
    }
    if (bytes.size() > kLargest) {
        DAVREL_LOG_FN(davrel::JL_ERROR, kLoader, path << " file is larger than " << (kLargest >> 20) << " MiB");
        return {};
    }
    if (bytes.isEmpty()) {
        DAVREL_LOG_FN(davrel::JL_ERROR, kLoader, path << " file is empty");
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        DAVREL_LOG_FN(davrel::JL_ERROR, kLoader,
                      path << " is parsed with error - " << error.errorString().toStdString());
        return {};
    }
    if (document.isNull()) {
        DAVREL_LOG_FN(davrel::JL_ERROR, kLoader, path << " file has invalid format");
        return {};
    }
    // A top-level array parses without an error, but object() is empty for it, so it ends in the
    // message below.
    const QJsonObject object = document.object();
    if (object.isEmpty())
        DAVREL_LOG_FN(davrel::JL_ERROR, kLoader, path << " file has empty json document");
    return object;
}

UpdateConfigProcessor::UpdateConfigProcessor(QJsonObject const& configuration)
    : m_configuration(configuration)
{
}

QString UpdateConfigProcessor::findProductSeries(QString const& productCode) const
{
    const QJsonArray meta = m_configuration.value(QLatin1String("ProductMeta")).toArray();
    for (qsizetype i = 0; i < meta.size(); ++i) {
        const QJsonObject entry = meta.at(i).toObject();
        const QString pattern = entry.value(QLatin1String("ProductCodePattern")).toString();
        // An entry without a pattern would match every product and hand its
        // firmware to every unit: it is left out.
        if (pattern.isEmpty()) {
            DAVREL_LOG(davrel::JL_ALERT, "ProductMeta entry " << i << " has no ProductCodePattern and is skipped");
            continue;
        }
        // A pattern that does not compile is passed over, and the entries after it still get their
        // turn.
        const QRegularExpression expression(pattern);
        if (!expression.isValid())
            continue;
        // The first match decides even if its ProductSeries is missing; the result is then empty
        // and findUpdateJobs finds no jobs.
        if (expression.match(productCode).hasMatch())
            return entry.value(QLatin1String("ProductSeries")).toString();
    }
    return {};
}

QStringList UpdateConfigProcessor::findUpdateJobs(QString const& productCode) const
{
    const QString series = findProductSeries(productCode);
    if (series.isEmpty())
        return {};
    const QJsonArray updates = m_configuration.value(QLatin1String("FirmwareUpdate")).toArray();
    for (const QJsonValue& e : updates) {
        const QJsonObject entry = e.toObject();
        // Series names are compared exactly, case included. Jobs of later entries that list the
        // same series are not added.
        if (stringList(entry.value(QLatin1String("ProductSeries"))).contains(series, Qt::CaseSensitive))
            return stringList(entry.value(QLatin1String("UpdateJobs")));
    }
    return {};
}

UpdateJobsList createUpdateJobsList(DvDeviceId const& deviceId)
{
    UpdateJobsList list{deviceId, DvStringArray()};
    const QJsonObject configuration = loadUpdateConfigFile(UPDATE_CONFIG_FILE);
    if (configuration.isEmpty())
        return list;
    // The code sits in a fixed-size array and may fill it without a closing zero, so the search
    // for its end stops at the array's size.
    const QString productCode =
        QString::fromUtf8(deviceId.productCode, qsizetype(qstrnlen(deviceId.productCode, sizeof deviceId.productCode)));
    for (const QString& job : UpdateConfigProcessor(configuration).findUpdateJobs(productCode))
        list.jobs.push_back(DvString(job.toUtf8().toStdString()));
    return list;
}

} // namespace dv::ui::fwu
