#include "emgcollector.h"

#include "abstractkorstudioplugininterface.h"

#include <algorithm>
#include <climits>
#include <cmath>

bool EmgCollector::initialize(AbstractKorStudioPluginInterface* hostServices)
{
    host = hostServices;
    names = host ? host->externalChannelNames() : QStringList();
    channelCount = int(names.size());
    if (channelCount == 0)
        return false;

    int maxRate = 0;
    for (int c = 0; c < channelCount; ++c) {
        const QMap<QString, QString> info = host->externalChannelInfo(c);
        bool ok = false;
        const int rate = info.value(QStringLiteral("frameRate")).toInt(&ok, 10);
        if (ok && rate > maxRate)
            maxRate = rate;
    }
    outputRate = maxRate > 3000 ? 4800 : 2400;

    // A rate that is not a number, below 1 or beyond the int range gives no
    // usable frame count; truncating it would be undefined.
    const double rate = host->frameRate();
    int f = 0;
    if (rate >= 1.0)
        f = rate >= double(INT_MAX) ? INT_MAX : int(rate);
    if (f <= 0) {
        samplesPerFrame = 0;
        return false;
    }
    samplesPerFrame = outputRate / f;
    return samplesPerFrame >= 1;
}

DvVector EmgCollector::resample(const std::vector<double>& v, DvSize total)
{
    const DvSize n = v.size();
    if (n == 0 || total == 0)
        return DvVector();
    if (n == total)
        return DvVector(n, v.data());
    DvVector out(total);
    double* o = out.data;
    if (n == 1) {
        for (DvSize k = 0; k < total; ++k)
            o[k] = v[0];
        return out;
    }
    if (total == 1) {
        o[0] = v[0];
        return out;
    }
    const double scale = double(n - 1);
    const double denominator = double(total - 1);
    for (DvSize k = 0; k < total; ++k) {
        const double x = double(k) * scale / denominator;
        const DvSize i = DvSize(x);
        const double t = x - double(i);
        o[k] = i >= n - 1 ? v[n - 1] : t * v[i + 1] + (1.0 - t) * v[i];
    }
    return out;
}

void EmgCollector::collectAndResample(int first, int last, int frameSkip)
{
    resampled.clear();
    collected.clear();
    usedFrames = 0;
    long long reference = 0;
    bool haveReference = false;
    const long long step = frameSkip < 1 ? 1 : (long long)frameSkip + 1;

    for (long long f = first; f <= last; ++f) {
        if (!haveReference) {
            reference = f;
            haveReference = true;
        } else if ((f - reference) % step != 0) {
            continue;
        }
        if (collected.empty())
            collected.assign(size_t(channelCount), std::vector<double>());
        ++usedFrames;
        const QList<ExternalData> records = host->externalData(int(f));
        const qsizetype count = std::min<qsizetype>(records.size(), channelCount);
        for (qsizetype i = 0; i < count; ++i) {
            const ExternalData& record = records[i];
            std::vector<double>& channel = collected[size_t(i)];
            if (record.values.data != nullptr && record.values.size > 0)
                channel.insert(channel.end(), record.values.data, record.values.data + record.values.size);
            if (callback)
                callback(int(i), usedFrames - 1, record);
        }
    }

    const DvSize total = DvSize(usedFrames) * DvSize(samplesPerFrame < 0 ? 0 : samplesPerFrame);
    static const std::vector<double> none;
    for (int c = 0; c < channelCount; ++c)
        resampled.append(resample(size_t(c) < collected.size() ? collected[size_t(c)] : none, total));
    collected.clear();
}
