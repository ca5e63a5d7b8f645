#ifndef LINEARKEY_H
#define LINEARKEY_H
// The one call an exporter makes for a key: a linear key at `time`. A key
// after the curve's last one (every frame's, in time order) is appended in
// one call; any other time is keyed wherever it falls, a key already at
// that time taking the new value.

#include <fbxkit/fbxkit.h>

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

#endif
