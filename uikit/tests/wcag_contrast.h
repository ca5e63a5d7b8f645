// WCAG 2's contrast ratio of two opaque colours, written from its
// definition (relative luminance of linearised sRGB), for the tests that
// measure what the themes draw.
#pragma once

#include <QRgb>

#include <algorithm>
#include <cmath>

namespace uikit_test {

inline double wcagContrast(QRgb a, QRgb b)
{
    auto luminance = [](QRgb c) {
        auto lin = [](int v) {
            const double s = v / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace uikit_test
