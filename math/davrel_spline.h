#ifndef DAVREL_SPLINE_H
#define DAVREL_SPLINE_H

// davrel::Spline: a cubic Hermite segment between two points of any
// dimension, with tangents taken from neighbouring points (Catmull-Rom with
// unit parameter steps).

#include "davrel_vector.h"

namespace davrel {

class Spline
{
public:
    // Four owned members of n elements each (no storage when n = 0).
    explicit Spline(DvSize n);

    // Segment from p1 to p2; T0 = (p2 - p0) / 2, T1 = (p3 - p1) / 2.
    void init(const DvVector& p0, const DvVector& p1, const DvVector& p2, const DvVector& p3);
    // Segment from b to c when no point after c exists.
    void initABC(const DvVector& a, const DvVector& b, const DvVector& c);
    // Segment from b to c when no point before b exists.
    void initBCD(const DvVector& b, const DvVector& c, const DvVector& d);

    // Writes the point at parameter t (not clamped) into out, over out's size.
    void interpolate(DvVector& out, double t) const;
    // The point at parameter t of the segment from p1 to p2 built by init.
    static Vector interpolate(double t, const DvVector& p0, const DvVector& p1,
                              const DvVector& p2, const DvVector& p3);

    Vector startPoint;
    Vector endPoint;
    Vector startTangent;
    Vector endTangent;
};

} // namespace davrel

#endif // DAVREL_SPLINE_H
