// Spline: tangents of the three init forms, the Hermite evaluation in its
// defined order, the end points, and ownership of the four members.
#include "davrel_spline.h"

#include "test_vector_util.h"

#include <random>

using davrel::Spline;
using davrel::Vector;
using vt::sameElements;
using vt::vec;

namespace {

// Weighs the end points p0 and p1 and the tangents t0 and t1 with the cubic Hermite polynomials.
// At t = 0.5 the weights are 0.5 for each point, 0.125 for t0 and -0.125 for t1. Rounding depends
// on how the terms are grouped, so rearranging them can change the last bits of the expected
// values.
double hermite(double t, double p0, double t0, double t1, double p1)
{
    const double t2 = t * t;
    const double t3 = t * t2;
    const double h00 = (2.0 * t3 + 1.0) - 3.0 * t2;
    const double h10 = (t + t3) - 2.0 * t2;
    const double h01 = -2.0 * t3 + 3.0 * t2;
    const double h11 = t3 - t2;
    const double a = h00 * p0 + h10 * t0;
    const double b = h11 * t1 + h01 * p1;
    return b + a;
}

// Bit 0 of flags is taken as the mark of owned memory; an empty vector with null data does not
// count as owning.
bool owns(const DvVector& v) { return v.data != nullptr && (v.flags & 1u) != 0; }

} // namespace

TEST(Spline, Construction)
{
    Spline s(3);
    for (const Vector* m : {&s.startPoint, &s.endPoint, &s.startTangent, &s.endTangent}) {
        EXPECT_EQ(m->size, 3u);
        EXPECT_TRUE(owns(*m));
    }
    // Size 0 must leave the members without a buffer.
    Spline none(0);
    EXPECT_EQ(none.startPoint.data, nullptr);
    EXPECT_EQ(none.endTangent.size, 0u);
}

TEST(Spline, KnownExamples)
{
    Spline s(1);
    // The curve runs from the second point to the third; the outer points only shape the tangents.
    // Each tangent is half the sum of the neighbouring differences, here (1 + 1) / 2 = 1.
    s.init(vec({0}), vec({1}), vec({2}), vec({3}));
    EXPECT_TRUE(sameElements(s.startTangent, {1}));
    EXPECT_TRUE(sameElements(s.endTangent, {1}));
    EXPECT_TRUE(sameElements(s.startPoint, {1}));
    EXPECT_TRUE(sameElements(s.endPoint, {2}));
    Vector out(1);
    s.interpolate(out, 0.5);
    EXPECT_TRUE(sameElements(out, {1.5}));

    // The tangents are (0 + 1) / 2 = 0.5 at both ends. At t = 0.5 their weights 0.125 and -0.125
    // cancel, which leaves the midpoint 0.5.
    s.init(vec({0}), vec({0}), vec({1}), vec({1}));
    EXPECT_TRUE(sameElements(s.startTangent, {0.5}));
    EXPECT_TRUE(sameElements(s.endTangent, {0.5}));
    s.interpolate(out, 0.5);
    EXPECT_TRUE(sameElements(out, {0.5}));

    // Without a fourth point the end tangent is the plain difference 3 - 1 = 2, and the start
    // tangent is (2 + 1) / 2 = 1.5.
    s.initABC(vec({0}), vec({1}), vec({3}));
    EXPECT_TRUE(sameElements(s.endTangent, {2}));
    EXPECT_TRUE(sameElements(s.startTangent, {1.5}));
    EXPECT_TRUE(sameElements(s.startPoint, {1}));
    EXPECT_TRUE(sameElements(s.endPoint, {3}));

    // Without a preceding point the curve starts at the first one given, with tangent 1 - 0 = 1,
    // and ends at the second with (2 + 1) / 2 = 1.5.
    s.initBCD(vec({0}), vec({1}), vec({3}));
    EXPECT_TRUE(sameElements(s.startTangent, {1}));
    EXPECT_TRUE(sameElements(s.endTangent, {1.5}));
    EXPECT_TRUE(sameElements(s.startPoint, {0}));
    EXPECT_TRUE(sameElements(s.endPoint, {1}));
}

TEST(Spline, AgainstReference)
{
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> d(-10, 10);
    for (int round = 0; round < 50; ++round) {
        // Dimensions cycle from 1 to 5.
        const DvSize n = 1 + round % 5;
        std::vector<double> p[4];
        for (auto& q : p) {
            q.resize(n);
            for (double& x : q)
                x = d(rng);
        }
        Vector v0(n, p[0].data()), v1(n, p[1].data()), v2(n, p[2].data()), v3(n, p[3].data());
        Spline s(n);
        s.init(v0, v1, v2, v3);
        std::vector<double> t0(n), t1(n);
        for (DvSize i = 0; i < n; ++i) {
            const double d01 = p[1][i] - p[0][i], d12 = p[2][i] - p[1][i], d23 = p[3][i] - p[2][i];
            t0[i] = 0.5 * d12 + 0.5 * d01;
            t1[i] = 0.5 * d23 + 0.5 * d12;
        }
        EXPECT_TRUE(sameElements(s.startTangent, t0));
        EXPECT_TRUE(sameElements(s.endTangent, t1));
        // The values outside 0 to 1 require the cubic to be continued there, not clamped to the
        // end points.
        for (double t : {0.0, 1.0, 0.25, 0.5, 0.9, -0.5, 1.75}) {
            std::vector<double> expected(n);
            for (DvSize i = 0; i < n; ++i)
                expected[i] = hermite(t, p[1][i], t0[i], t1[i], p[2][i]);
            Vector out(n);
            s.interpolate(out, t);
            EXPECT_TRUE(sameElements(out, expected)) << t;
            // The static form takes the four raw points and must agree with init followed by
            // interpolate.
            EXPECT_TRUE(sameElements(Spline::interpolate(t, v0, v1, v2, v3), expected));
        }
        // The end points exactly (up to the sign of a zero).
        Vector out(n);
        s.interpolate(out, 0.0);
        for (DvSize i = 0; i < n; ++i)
            EXPECT_EQ(out.data[i], p[1][i]);
        s.interpolate(out, 1.0);
        for (DvSize i = 0; i < n; ++i)
            EXPECT_EQ(out.data[i], p[2][i]);

        s.initABC(v0, v1, v2);
        for (DvSize i = 0; i < n; ++i) {
            const double e1 = p[2][i] - p[1][i];
            EXPECT_EQ(s.endTangent.data[i], e1);
            EXPECT_TRUE(vt::sameDouble(s.startTangent.data[i], 0.5 * e1 + 0.5 * (p[1][i] - p[0][i])));
        }
        // Shifted by one point so that the curve again runs from p[1] to p[2], as in the two forms
        // above.
        s.initBCD(v1, v2, v3);
        for (DvSize i = 0; i < n; ++i) {
            const double e0 = p[2][i] - p[1][i];
            EXPECT_EQ(s.startTangent.data[i], e0);
            EXPECT_TRUE(vt::sameDouble(s.endTangent.data[i], 0.5 * (p[3][i] - p[2][i]) + 0.5 * e0));
        }
    }
}

TEST(Spline, CopiesOwnTheirMembers)
{
    Spline s(2);
    s.init(vec({0, 0}), vec({1, 2}), vec({2, 4}), vec({3, 6}));
    Spline copy(s);
    // Different buffers, so a copy does not share memory with its source.
    EXPECT_NE(copy.startPoint.data, s.startPoint.data);
    EXPECT_TRUE(owns(copy.endTangent));
    EXPECT_TRUE(sameElements(copy.startPoint, {1, 2}));
    Spline moved(std::move(copy));
    EXPECT_TRUE(sameElements(moved.endPoint, {2, 4}));
    // Starts without buffers, so the assignment must take over the size as well as the values.
    Spline assigned(0);
    assigned = s;
    EXPECT_TRUE(sameElements(assigned.startTangent, {1, 2}));
    // Writing to the source afterwards must not show in the assigned spline.
    s.startPoint.data[0] = 42;
    EXPECT_EQ(assigned.startPoint.data[0], 1);
    // The points take the sizes of the points given.
    Spline grow(1);
    // The tangents are sized by hand before init; only the points are checked for taking their
    // size from the arguments.
    grow.startTangent.changeSize(3);
    grow.endTangent.changeSize(3);
    grow.init(vec({0, 0, 0}), vec({1, 1, 1}), vec({2, 2, 2}), vec({3, 3, 3}));
    EXPECT_EQ(grow.startPoint.size, 3u);
    EXPECT_EQ(grow.endPoint.size, 3u);
    // Wrapped points are copied, not wrapped.
    std::vector<double> buf = {5, 6};
    Vector view;
    // view refers to the memory of buf and gets its size by hand. buf is declared first and so
    // outlives it.
    view.relocate(buf.data(), 0);
    view.size = 2;
    Spline w(2);
    w.initABC(view, view, view);
    EXPECT_NE(w.startPoint.data, buf.data());
    EXPECT_TRUE(owns(w.startPoint));
}
