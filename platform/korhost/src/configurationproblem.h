// Why a firmware-update configuration file gives no configuration, in words
// for the user (the loader only logs it). The file is read no further than
// the loader reads it (8 MiB), whatever it is: a huge file, a device.
#pragma once

#include <QString>

QString configurationProblem(const QString& file);
