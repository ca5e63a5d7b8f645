/*
 * Builds a cubic curve piece from neighbouring points and evaluates it at a parameter. One of the
 * three init methods must fill both end points and both tangents before interpolate reads them.
 * They differ only in which neighbour is available, and interpolate blends the four stored vectors
 * without changing them.
 */
#include "davrel_spline.h"

namespace davrel {

namespace {
inline DvSize minSize(DvSize a, DvSize b) { return a < b ? a : b; }
} // namespace

Spline::Spline(DvSize n) : startPoint(n), endPoint(n), startTangent(n), endTangent(n) {}

void Spline::init(const DvVector& p0, const DvVector& p1, const DvVector& p2, const DvVector& p3)
{
    const DvSize n = p0.size;
    Vector d01(n), d12(n), d23(n);
    for (DvSize i = 0; i < n; ++i) {
        d01.data[i] = p1.data[i] - p0.data[i];
        d12.data[i] = p2.data[i] - p1.data[i];
        d23.data[i] = p3.data[i] - p2.data[i];
    }
    // The mean of the two adjacent differences is the central difference: p0 = 0, p1 = 1, p2 = 3
    // give 0.5 * 2 + 0.5 * 1 = 1.5.
    for (DvSize i = 0, m = minSize(startTangent.size, n); i < m; ++i)
        startTangent.data[i] = 0.5 * d12.data[i] + 0.5 * d01.data[i];
    for (DvSize i = 0, m = minSize(endTangent.size, n); i < m; ++i)
        endTangent.data[i] = 0.5 * d23.data[i] + 0.5 * d12.data[i];
    DvVector_copy(&startPoint, &p1);
    DvVector_copy(&endPoint, &p2);
}

void Spline::initABC(const DvVector& a, const DvVector& b, const DvVector& c)
{
    const DvSize n = a.size;
    Vector dcb(n), dba(n);
    for (DvSize i = 0; i < n; ++i) {
        dcb.data[i] = c.data[i] - b.data[i];
        dba.data[i] = b.data[i] - a.data[i];
    }
    const DvSize m = minSize(minSize(startTangent.size, endTangent.size), n);
    for (DvSize i = 0; i < m; ++i) {
        // Without a point after c, the end tangent is the plain difference c - b. It must be set
        // first because the start tangent on the next line reads it.
        endTangent.data[i] = dcb.data[i];
        startTangent.data[i] = 0.5 * endTangent.data[i] + 0.5 * dba.data[i];
    }
    DvVector_copy(&startPoint, &b);
    DvVector_copy(&endPoint, &c);
}

void Spline::initBCD(const DvVector& b, const DvVector& c, const DvVector& d)
{
    const DvSize n = b.size;
    Vector dcb(n), ddc(n);
    for (DvSize i = 0; i < n; ++i) {
        dcb.data[i] = c.data[i] - b.data[i];
        ddc.data[i] = d.data[i] - c.data[i];
    }
    const DvSize m = minSize(minSize(startTangent.size, endTangent.size), n);
    for (DvSize i = 0; i < m; ++i) {
        // The mirror case: the start tangent is c - b, and the end tangent averages it with d - c.
        startTangent.data[i] = dcb.data[i];
        endTangent.data[i] = 0.5 * ddc.data[i] + 0.5 * startTangent.data[i];
    }
    DvVector_copy(&startPoint, &b);
    DvVector_copy(&endPoint, &c);
}

void Spline::interpolate(DvVector& out, double t) const
{
    const double t2 = t * t;
    const double t3 = t * t2;
    // The Hermite weights are (1, 0, 0, 0) at t = 0 and give only endPoint weight 1 at t = 1, so
    // the curve meets both points. At t = 0.5 they are 0.5, 0.125, 0.5 and -0.125.
    const double h00 = (2.0 * t3 + 1.0) - 3.0 * t2;
    const double h10 = (t + t3) - 2.0 * t2;
    const double h01 = -2.0 * t3 + 3.0 * t2;
    const double h11 = t3 - t2;
    for (DvSize i = 0; i < out.size; ++i) {
        const double a = h00 * startPoint.data[i] + h10 * startTangent.data[i];
        const double b = h11 * endTangent.data[i] + h01 * endPoint.data[i];
        out.data[i] = b + a;
    }
}

Vector Spline::interpolate(double t, const DvVector& p0, const DvVector& p1, const DvVector& p2,
                           const DvVector& p3)
{
    Spline spline(p0.size);
    spline.init(p0, p1, p2, p3);
    Vector out(p0.size);
    spline.interpolate(out, t);
    return out;
}

} // namespace davrel
