#ifndef LINEARKEY_H
#define LINEARKEY_H
// The one call an exporter makes for a key: a linear key at `time`. A key
// after the curve's last one (every frame's, in time order) is appended in
// one call; any other time is keyed wherever it falls, a key already at
// that time taking the new value.

#include <fbxkit/fbxkit.h>

#include <cstddef>

inline void appendLinearKey(fbxkit::FbxAnimCurve* curve, fbxkit::FbxTime time, double value)
{
    if (curve->KeyAppend(time, float(value), fbxkit::FbxAnimCurveDef::eInterpolationLinear))
        return;
    curve->KeyModifyBegin();
    const int index = curve->KeyAdd(time);
    curve->KeySetValue(index, float(value));
    curve->KeySetInterpolation(index, fbxkit::FbxAnimCurveDef::eInterpolationLinear);
    curve->KeyModifyEnd();
}

// `count` linear keys at rising times after the curve's last one, in one
// call where the curves' shared times hold them already (a worker's keys),
// else one by one as above.
inline void appendLinearKeys(fbxkit::FbxAnimCurve* curve, const fbxkit::FbxTime* times, const float* values,
                             std::size_t count)
{
    if (curve->KeyAppendHeld(times, values, count, fbxkit::FbxAnimCurveDef::eInterpolationLinear))
        return;
    for (std::size_t k = 0; k < count; ++k)
        appendLinearKey(curve, times[k], values[k]);
}

#endif
