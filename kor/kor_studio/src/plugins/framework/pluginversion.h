#ifndef PLUGINVERSION_H
#define PLUGINVERSION_H

// The version record every plug-in factory reports through version().

#include <dvtypes.h>

#include <QString>

#include <cstring>

inline QString korPluginVersionText()
{
    DvVersion version;
    std::memset(&version, 0, sizeof version);
    version.major = 2026;
    version.minor = 4;
    version.revision = 0;
    version.build = 260430012;
    version.repositoryVersion = 1777549956;
    static const char extra[] = "built on 2026-04-30";
    std::memcpy(version.extra, extra, sizeof extra);
    DvString text;
    if (DvVersion_toString(&version, &text) != 0 || DvString_empty(&text))
        return QString();
    return QString::fromUtf8(text.c_str());
}

#endif // PLUGINVERSION_H
