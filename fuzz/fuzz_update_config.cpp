// The firmware-update job configuration over arbitrary bytes: the input is
// written to a file, read by the loader, and the processor looks up the
// jobs of a few product codes, and of a code taken from the input itself;
// a file that gives no configuration is explained as korhost explains it.
#include "configurationproblem.h"
#include "device/updateconfigloader.h"

#include <QTemporaryFile>

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::unique_ptr<QTemporaryFile> file;
    if (!file) {
        file = std::make_unique<QTemporaryFile>();
        if (!file->open())
            return 0;
    }
    if (!file->resize(0) || !file->seek(0))
        return 0;
    if (file->write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size) || !file->flush())
        return 0;
    const QJsonObject configuration = dv::ui::fwu::loadUpdateConfigFile(file->fileName().toStdString());
    if (configuration.isEmpty()) {
        const QString why = configurationProblem(file->fileName());
        (void)why;
    }
    const dv::ui::fwu::UpdateConfigProcessor processor(configuration);
    const QString own = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size < 16 ? size : 16));
    for (const QString& code : {QStringLiteral("BH10-2"), QStringLiteral("MT20"), QString(), own}) {
        const QStringList jobs = processor.findUpdateJobs(code);
        (void)jobs;
    }
    return 0;
}
