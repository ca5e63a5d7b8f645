// Which firmware-update jobs apply to a unit. The host carries a JSON
// configuration as a Qt resource (UPDATE_CONFIG_FILE):
//
//   { "ProductMeta":    [ {"ProductCodePattern": "<regex>", "ProductSeries": "<name>"}, ... ],
//     "FirmwareUpdate": [ {"ProductSeries": "<name>" | ["<name>", ...],
//                          "UpdateJobs": "<job>" | ["<job>", ...]}, ... ] }
//
// The unit's product code selects the first "ProductMeta" entry whose
// pattern matches it (an unanchored search); that entry's series selects
// the first "FirmwareUpdate" entry that lists it; its jobs are the answer.
// A string where a list is expected is a list of that one string; any
// other value, or a missing key, is an empty list (or an empty string).
#pragma once

#include "uikit_export.h"

#include <dvtypes.h>

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <string>

namespace dv::ui::fwu {

// ":/firmwareupdater/resources/update.config"
UIKIT_EXPORT extern const std::string UPDATE_CONFIG_FILE;

// The file's top-level object; an empty object after any failure, which is
// logged.
UIKIT_EXPORT QJsonObject loadUpdateConfigFile(std::string const& path);

class UIKIT_EXPORT UpdateConfigProcessor
{
public:
    // Keeps its own (implicitly shared) copy of the configuration.
    explicit UpdateConfigProcessor(QJsonObject const& configuration);

    // The product series of a product code, or an empty string.
    QString findProductSeries(QString const& productCode) const;
    // The update jobs of a product code, or an empty list.
    QStringList findUpdateJobs(QString const& productCode) const;

private:
    QJsonObject m_configuration;
};

struct UIKIT_EXPORT UpdateJobsList {
    DvDeviceId deviceId; // a copy of the unit's id
    DvStringArray jobs;  // job names, UTF-8, in configuration order
};

// The jobs of one unit, from UPDATE_CONFIG_FILE (read anew on every call).
UIKIT_EXPORT UpdateJobsList createUpdateJobsList(DvDeviceId const& deviceId);

} // namespace dv::ui::fwu
