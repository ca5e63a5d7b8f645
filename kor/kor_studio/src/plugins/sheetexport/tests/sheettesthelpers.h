#ifndef SHEETTESTHELPERS_H
#define SHEETTESTHELPERS_H

// Fixtures of the spreadsheet exporter's tests: the stand-in host over a
// synthetic recording that a test can bend (markers, poses, the T-pose), an
// in-memory settings store, and the independent readers (openpyxl through
// Debian's python, LibreOffice, zipinfo, xmllint) run as subprocesses.

#include "sheetexport.h"
#include "sheetexportfactory.h"

#include <hostrecording.h>
#include <korhost.h>
#include <plugintestsupport.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace sheettest {

inline QString sourceDir()
{
    return QStringLiteral(DAVREL_SOURCE_DIR) + QStringLiteral("/kor/kor_studio/src/plugins/sheetexport");
}

using plugintest::korhostPath;

// Settings kept in memory, starting from the factory's defaults.
class MemorySettings : public plugintest::MemorySettings
{
public:
    MemorySettings()
    {
        QMap<QString, QString> descriptions;
        SheetExportFactory::settingsTables(&defaults, &descriptions);
    }
    // Every sheet off except the ones named.
    void only(const QStringList& keys)
    {
        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
            if (it.key() != QLatin1String("frameSkip"))
                values.insert(it.key(), keys.contains(it.key()));
    }
};

// The synthetic recording with hooks: a test may change the recording's
// description and each pose.
class TestRecording : public SyntheticRecording
{
public:
    explicit TestRecording(const QString& options = QString(), int channels = -1)
        : SyntheticRecording(parse(options, channels))
    {
    }
    // channels >= 0 overrides the option text (whose limit is 64).
    static SyntheticOptions parse(const QString& text, int channels)
    {
        SyntheticOptions o;
        QString error;
        o.parse(text, &error);
        if (channels >= 0)
            o.channels = channels;
        return o;
    }
    RecordingInfo& info() { return m_info; }
    KorPose pose(int frame) const override
    {
        KorPose p = SyntheticRecording::pose(frame);
        if (poseHook && p.isValid())
            poseHook(frame, p.data());
        return p;
    }
    QList<ExternalData> externalData(int frame) const override
    {
        QList<ExternalData> list = SyntheticRecording::externalData(frame);
        if (silentChannels)
            for (ExternalData& e : list)
                e.values = DvVector();
        return list;
    }
    std::function<void(int, KorPose::Data&)> poseHook;
    // Channels that deliver no samples at all.
    bool silentChannels = false;
};

// The host over a TestRecording, with an optionally empty T-pose.
class TestHost : public KorHost
{
public:
    explicit TestHost(const QString& options = QString(), int channels = -1)
        : recording(std::make_shared<TestRecording>(options, channels))
    {
        setRecording(recording);
    }
    KorPoseObject tPose() const override { return emptyTPose ? KorPoseObject() : KorHost::tPose(); }
    std::shared_ptr<TestRecording> recording;
    bool emptyTPose = false;
};

// Drives one export over frames first..last; false with the error when a
// step failed.
inline bool exportAll(SheetExport& e, const QString& file, int first, int last, QString* error = nullptr)
{
    bool ok = e.initialize(file);
    for (int f = first; ok && f <= last; ++f)
        ok = e.exportFrame(f);
    ok = ok ? e.finalize(false) : (e.finalize(false), false);
    if (error)
        *error = e.lastError();
    return ok;
}

using plugintest::ProcessResult;
using plugintest::run;

// openpyxl is Debian's package: only the system's python sees it.
inline bool haveOpenpyxl()
{
    return QFile::exists(QStringLiteral("/usr/bin/python3")) &&
           run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import openpyxl")}).exitCode == 0;
}

// The reader's summary of every file, keyed by file name; empty on failure.
inline QJsonObject checkFiles(const QStringList& files, int rows = 0, QString* error = nullptr)
{
    QStringList args{sourceDir() + QStringLiteral("/tests/sheet_check.py")};
    if (rows > 0)
        args << QStringLiteral("--rows") << QString::number(rows);
    args << files;
    const ProcessResult r = run(QStringLiteral("/usr/bin/python3"), args);
    if (error)
        *error = r.exitCode == 0 ? QString() : r.err + r.out.left(2000);
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

inline QString tool(const char* name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

} // namespace sheettest

#endif // SHEETTESTHELPERS_H
