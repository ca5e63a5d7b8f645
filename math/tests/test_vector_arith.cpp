// Vector element-wise kernels, rotations, cross products, norms, extreme
// values, statistics and the remaining small members, each against a naive
// reference evaluated in the defined order.
#include "test_vector_util.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <random>

using davrel::Vector;
using vt::kInf;
using vt::kNaN;
using vt::sameDouble;
using vt::sameElements;
using vt::vec;

namespace {

// Draws the n values first and the special positions afterwards from the same generator, so a
// fixed seed fixes the whole sequence. Adding or reordering a draw changes all the data that
// follows it in a test.
std::vector<double> randomValues(std::mt19937_64& rng, size_t n, bool specials)
{
    std::uniform_real_distribution<double> d(-10.0, 10.0);
    std::vector<double> v(n);
    for (double& x : v)
        x = d(rng);
    // The size condition also guards the n - 1 below, which would wrap for n = 0. Vectors of up to
    // four elements therefore hold ordinary values even when specials are requested.
    if (specials && n > 4) {
        const double extra[] = {0.0, -0.0, kInf, -kInf, kNaN, 1e-310, -1e300, 1.0};
        std::uniform_int_distribution<size_t> pos(0, n - 1);
        // Positions are drawn independently and may coincide, so between one and three elements
        // end up replaced. Infinities, NaN, both zeros and a subnormal can all turn up in any
        // operand.
        for (int k = 0; k < 3; ++k)
            v[pos(rng)] = extra[rng() % 8];
    }
    return v;
}

// Adding the half before truncating towards the outer side sends ties away from zero: 1.5 becomes
// floor(2.0) = 2, and -1.5 becomes ceil(-2.0) = -2.
double roundHalfAway(double x) { return x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5); }

// --- The element-wise families -------------------------------------------------

struct Kernel
{
    // One row of the table: run applies the member to whole vectors and ref computes a single
    // element of the same result. Both receive their inputs in the order a, b, c, s, t, whatever
    // order the member itself takes, so one loop can drive every row.
    const char* name;
    // Bounds the aliasing loop. Too large a count would make it write into a vector the member
    // never reads, and too small a count would leave an aliased input untried.
    int inputs; // vectors a, b, c used
    std::function<void(Vector&, const DvVector&, const DvVector&, const DvVector&, double, double)> run;
    std::function<double(double, double, double, double, double)> ref;
};

std::uint64_t bits(double x) { return vt::bitsOf(x); }
// Goes through memcpy because reading a double through an integer pointer would break the aliasing
// rules. Together with bits() it lets the references for negation and absolute value change the
// sign bit alone, which also works for NaN and zeros.
double fromBits(std::uint64_t b)
{
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// Builds the table once, on first use. To add a member, append a row whose ref performs the
// operations in the member's own order, since regrouping a sum or product can change the last bit
// of the expected value.
const std::vector<Kernel>& kernels()
{
    using V = const DvVector&;
    static const std::vector<Kernel> k = {
        {"setVecAddVec", 2, [](Vector& o, V a, V b, V, double, double) { o.setVecAddVec(a, b); },
         [](double a, double b, double, double, double) { return a + b; }},
        {"setVecSubVec", 2, [](Vector& o, V a, V b, V, double, double) { o.setVecSubVec(a, b); },
         [](double a, double b, double, double, double) { return a - b; }},
        {"setVecAddVecMulSca", 2,
         [](Vector& o, V a, V b, V, double s, double) { o.setVecAddVecMulSca(a, b, s); },
         [](double a, double b, double, double s, double) { return (a + b) * s; }},
        {"setVecAddVecAddVec", 3,
         [](Vector& o, V a, V b, V c, double, double) { o.setVecAddVecAddVec(a, b, c); },
         [](double a, double b, double c, double, double) { return (a + b) + c; }},
        {"setVecAddVecSubVec", 3,
         [](Vector& o, V a, V b, V c, double, double) { o.setVecAddVecSubVec(a, b, c); },
         [](double a, double b, double c, double, double) { return (a + b) - c; }},
        {"setScaMulVec", 1, [](Vector& o, V a, V, V, double s, double) { o.setScaMulVec(s, a); },
         [](double a, double, double, double s, double) { return s * a; }},
        {"setScaDivVec", 1, [](Vector& o, V a, V, V, double s, double) { o.setScaDivVec(s, a); },
         [](double a, double, double, double s, double) { return s / a; }},
        {"setVecAddScaMulVec", 2,
         [](Vector& o, V a, V b, V, double s, double) { o.setVecAddScaMulVec(a, s, b); },
         [](double a, double b, double, double s, double) {
             // The product is formed as a separate rounded value before the addition, so the
             // expected result is written with two roundings, not as a fused multiply-add.
             const double p = s * b;
             return p + a;
         }},
        {"setVecAddScaMulVecAddScaMulVec", 3,
         [](Vector& o, V a, V b, V c, double s, double t) { o.setVecAddScaMulVecAddScaMulVec(a, s, b, t, c); },
         [](double a, double b, double c, double s, double t) {
             // Evaluates (s * b + a) + t * c, and the grouping matters: with a = -1e16, s * b =
             // 1e16 and t * c = 1 this gives 1, while adding the two products first loses the 1
             // and gives 0.
             const double p = s * b;
             const double q = p + a;
             const double r = t * c;
             return q + r;
         }},
        {"setScaMulVecAddScaMulVec", 2,
         [](Vector& o, V a, V b, V, double s, double t) { o.setScaMulVecAddScaMulVec(s, a, t, b); },
         [](double a, double b, double, double s, double t) {
             // Here s scales a and t scales b, unlike the row above where a is unscaled. Each
             // product is rounded before the sum.
             const double p = s * a;
             const double q = t * b;
             return p + q;
         }},
        {"setVecEMulVec", 2, [](Vector& o, V a, V b, V, double, double) { o.setVecEMulVec(a, b); },
         [](double a, double b, double, double, double) { return a * b; }},
        {"setVecEDivVec", 2, [](Vector& o, V a, V b, V, double, double) { o.setVecEDivVec(a, b); },
         [](double a, double b, double, double, double) { return a / b; }},
        {"setNegVec", 1, [](Vector& o, V a, V, V, double, double) { o.setNegVec(a); },
         [](double a, double, double, double, double) { return fromBits(bits(a) ^ (1ull << 63)); }},
        {"setAbs", 1, [](Vector& o, V a, V, V, double, double) { o.setAbs(a); },
         [](double a, double, double, double, double) { return fromBits(bits(a) & ~(1ull << 63)); }},
        {"setSqrt", 1, [](Vector& o, V a, V, V, double, double) { o.setSqrt(a); },
         [](double a, double, double, double, double) { return std::sqrt(a); }},
        {"setInterpolated", 2, [](Vector& o, V a, V b, V, double s, double) { o.setInterpolated(s, a, b); },
         [](double a, double b, double, double s, double) {
             // s weights a and 1 - s weights b, with no shortcut at the ends: for s = 0 an
             // infinite a still contributes 0 * inf, which is NaN.
             const double p = s * a;
             const double q = (1.0 - s) * b;
             return p + q;
         }},
        {"setMax", 2, [](Vector& o, V a, V b, V, double, double) { o.setMax(a, b); },
         [](double a, double b, double, double, double) { return a > b ? a : b; }},
        {"setMin", 2, [](Vector& o, V a, V b, V, double, double) { o.setMin(a, b); },
         [](double a, double b, double, double, double) { return a < b ? a : b; }},
        {"setClamped vectors", 3, [](Vector& o, V a, V b, V c, double, double) { o.setClamped(a, b, c); },
         [](double v, double lo, double hi, double, double) {
             // The upper bound is applied first and the lower bound has the last word, so reversed
             // bounds yield lo: v = 5, lo = 3, hi = 1 gives m = 1 and then 3. This case does
             // occur, because the random bound vectors are not ordered.
             const double m = v < hi ? v : hi;
             return lo < m ? m : lo;
         }},
        {"setClamped scalars", 1, [](Vector& o, V a, V, V, double s, double t) { o.setClamped(a, s, t); },
         [](double v, double, double, double lo, double hi) {
             // s is the lower bound and t the upper. The pair (2.5, -0.75) is reversed, so every
             // element becomes 2.5, and a NaN lower bound makes the last comparison false and
             // turns every element into NaN.
             const double m = v < hi ? v : hi;
             return lo < m ? m : lo;
         }},
    };
    return k;
}

} // namespace

// Runs each table row over several sizes and scalar pairs, computing the expected vector once from
// plain std::vector copies. The same expectation then serves four storage layouts, so a failure in
// one block alone points at the layout and not at the arithmetic.
TEST(VectorArith, KernelTableDenseViewsAndAliasing)
{
    std::mt19937_64 rng(20261219);
    // Each pair is (s, t). Besides ordinary factors the pairs bring in a negative zero, a NaN and
    // a zero, and for the scalar clamp they act as lower and upper bound.
    const double scalars[][2] = {{2.5, -0.75}, {-0.0, 3.0}, {kNaN, 1.0}, {0.25, 0.0}, {-3, 4}};
    for (const Kernel& k : kernels()) {
        SCOPED_TRACE(k.name);
        // The empty vector and lengths that are not powers of two are included so that a kernel
        // working in blocks also has to get its remainder right.
        for (size_t n : {0, 1, 2, 3, 5, 8, 17, 64}) {
            for (const auto& st : scalars) {
                const double s = st[0], t = st[1];
                const auto a = randomValues(rng, n, true);
                const auto b = randomValues(rng, n, true);
                const auto c = randomValues(rng, n, true);
                std::vector<double> expected(n);
                for (size_t i = 0; i < n; ++i)
                    expected[i] = k.ref(a[i], b[i], c[i], s, t);

                // Dense operands.
                {
                    Vector va(n, a.data()), vb(n, b.data()), vc(n, c.data()), out(n);
                    k.run(out, va, vb, vc, s, t);
                    EXPECT_TRUE(sameElements(out, expected)) << "dense n=" << n;
                }
                // Views with NaN guards on both sides, the result a view too.
                {
                    // The result view is prefilled with 7.0, so an element the kernel fails to
                    // write shows up as a mismatch. The guards of the result are checked as well,
                    // to catch a write just outside the view.
                    vt::Guarded ga(a), gb(b), gc(c), go(std::vector<double>(n, 7.0));
                    k.run(go.view, ga.view, gb.view, gc.view, s, t);
                    EXPECT_TRUE(sameElements(go.view, expected)) << "views n=" << n;
                    EXPECT_TRUE(go.guardsIntact());
                }
                // This vector as each of its inputs.
                for (int which = 0; which < k.inputs; ++which) {
                    // The operands are rebuilt on every pass because the kernel overwrites one of
                    // them.
                    Vector va(n, a.data()), vb(n, b.data()), vc(n, c.data());
                    // self must be a reference: it makes the output the very same object as one
                    // input. A copy would remove the overlap that is being tested.
                    Vector& self = which == 0 ? va : which == 1 ? vb : vc;
                    k.run(self, va, vb, vc, s, t);
                    EXPECT_TRUE(sameElements(self, expected)) << "aliased input " << which << " n=" << n;
                }
                // Inputs longer than this vector: only this vector's size is written.
                if (n > 0) {
                    Vector va(n, a.data()), vb(n, b.data()), vc(n, c.data());
                    // The output is one element shorter than the inputs, so for n = 1 it is an
                    // empty view. The guard behind it then detects a kernel that takes its length
                    // from an input.
                    vt::Guarded go(std::vector<double>(n - 1, 7.0));
                    k.run(go.view, va, vb, vc, s, t);
                    EXPECT_TRUE(sameElements(go.view, std::vector<double>(expected.begin(), expected.end() - 1)));
                    EXPECT_TRUE(go.guardsIntact());
                }
            }
        }
    }
}

// Covers the members without arguments, which read and overwrite their own elements. The untouched
// array a remains as the source for the expected values, and its negative entries exercise the NaN
// result of the square root.
TEST(VectorArith, SelfKernels)
{
    std::mt19937_64 rng(7);
    for (size_t n : {0, 1, 3, 9, 40}) {
        const auto a = randomValues(rng, n, true);
        Vector sq(n, a.data()), rt(n, a.data());
        sq.setSquareSelf();
        rt.setSqrtSelf();
        for (size_t i = 0; i < n; ++i) {
            EXPECT_TRUE(sameDouble(sq.data[i], a[i] * a[i]));
            EXPECT_TRUE(sameDouble(rt.data[i], std::sqrt(a[i])));
        }
    }
}

TEST(VectorArith, KernelEdgeValues)
{
    Vector out(3);
    // Negation has to flip the sign bit. Computing 0 - x would turn 0.0 into 0.0 instead of -0.0.
    out.setNegVec(vec({0.0, -0.0, 1}));
    EXPECT_TRUE(sameElements(out, {-0.0, 0.0, -1}));
    // The separate signbit check is needed because -0.0 == 0.0, so ordinary equality cannot tell
    // the two apart.
    EXPECT_TRUE(std::signbit(out.data[0]));
    Vector nan(1);
    nan.setNegVec(vec({kNaN}));
    EXPECT_TRUE(std::signbit(nan.data[0]) != std::signbit(kNaN));

    Vector one(1);
    // Follows a > b ? a : b, where a comparison with NaN is false and the second operand is taken.
    // A NaN in first place therefore disappears and one in second place is returned, so the
    // arguments are not interchangeable.
    one.setMax(vec({kNaN}), vec({1}));
    EXPECT_EQ(one.data[0], 1);
    one.setMax(vec({1}), vec({kNaN}));
    EXPECT_TRUE(std::isnan(one.data[0]));
    one.setMin(vec({kNaN}), vec({1}));
    EXPECT_EQ(one.data[0], 1);
    // NaN < 1 is false, so the first step selects the upper bound 1, and 0 < 1 then keeps it.
    one.setClamped(vec({kNaN}), 0.0, 1.0);
    EXPECT_EQ(one.data[0], 1); // the upper bound is taken first
    one.setClamped(vec({5}), 0.0, 1.0);
    EXPECT_EQ(one.data[0], 1);
    one.setClamped(vec({-5}), 0.0, 1.0);
    EXPECT_EQ(one.data[0], 0);

    Vector interp(2);
    // Traced: 0.25 * 4 + 0.75 * 0 = 1 and 0.25 * 8 + 0.75 * 4 = 5.
    interp.setInterpolated(0.25, vec({4, 8}), vec({0, 4}));
    EXPECT_TRUE(sameElements(interp, {1, 5}));
    interp.setInterpolated(1.0, vec({4, 8}), vec({0, 4}));
    EXPECT_TRUE(sameElements(interp, {4, 8}));
    interp.setInterpolated(0.0, vec({4, 8}), vec({0, 4}));
    EXPECT_TRUE(sameElements(interp, {0, 4}));
}

TEST(VectorArith, Permutations)
{
    Vector out(3);
    // Element i of the result is the value at index perm[i]: the indices 2, 0, 1 fetch 30, 10, 20.
    out.setPermutation(vec({10, 20, 30}), vec({2, 0, 1}));
    EXPECT_TRUE(sameElements(out, {30, 10, 20}));
    // 1.5 rounds to 2, 0.49 to 0, -0.4 to -0 (index 0).
    out.setPermutation(vec({10, 20, 30}), vec({1.5, 0.49, -0.4}));
    EXPECT_TRUE(sameElements(out, {30, 10, 10}));
    EXPECT_EQ(roundHalfAway(-1.5), -2);

    Vector inv(3);
    // The inverse stores i at position perm[i]: perm[0] = 2 puts 0 in slot 2, perm[1] = 0 puts 1
    // in slot 0, and perm[2] = 1 puts 2 in slot 1.
    inv.setInversePermutation(vec({2, 0, 1}));
    EXPECT_TRUE(sameElements(inv, {1, 2, 0}));

    // This vector as the permuted input or as the permutation.
    Vector self = vec({10, 20, 30, 40});
    // Overwriting front to back without keeping the old values would give 40, 30, 30, 40, because
    // the first two elements are gone by the time they are needed.
    self.setPermutation(self, vec({3, 2, 1, 0}));
    EXPECT_TRUE(sameElements(self, {40, 30, 20, 10}));
    Vector perm = vec({1, 2, 3, 0});
    const Vector values = vec({5, 6, 7, 8});
    // Here the output replaces the indices, so each index has to be read before a value lands in
    // its slot.
    perm.setPermutation(values, perm);
    EXPECT_TRUE(sameElements(perm, {6, 7, 8, 5}));
}

// --- Rotations and cross products ------------------------------------------------

namespace {

// A quaternion with scalar part w and vector part x, y, z. It is kept apart from DvQuaternion so
// that the reference shares no arithmetic with the code under test.
struct Q
{
    double w, x, y, z;
};

// Hamilton product p * q, which is not commutative: i * j gives z = 1, while j * i gives z = -1.
// Each component is accumulated in t one term at a time, and that order fixes the rounding that
// the comparisons below depend on.
Q mul(const Q& p, const Q& q)
{
    Q r;
    double t;
    t = p.w * q.w;
    t = t - p.x * q.x;
    t = t - p.y * q.y;
    r.w = t - p.z * q.z;
    t = p.w * q.x;
    t = t + p.x * q.w;
    t = t + p.y * q.z;
    r.x = t - p.z * q.y;
    t = p.w * q.y;
    t = t - p.x * q.z;
    t = t + p.y * q.w;
    r.y = t + p.z * q.x;
    t = p.w * q.z;
    t = t + p.x * q.y;
    t = t - p.y * q.x;
    r.z = t + p.z * q.w;
    return r;
}

// Equals the inverse only for a unit quaternion. For other lengths the sandwich product with it
// also scales the vector by the squared length.
Q conj(const Q& q) { return {q.w, -q.x, -q.y, -q.z}; }

} // namespace

TEST(VectorArith, RotationAgainstReference)
{
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> d(-2, 2);
    for (int n = 0; n < 200; ++n) {
        // The components are not normalised, so the expected vectors include the factor |q|^2.
        // Braced initialisation evaluates left to right, which keeps the order of the draws
        // defined.
        const Q q{d(rng), d(rng), d(rng), d(rng)};
        const DvQuaternion dq{q.w, q.x, q.y, q.z};
        const std::vector<double> v = {d(rng), d(rng), d(rng)};
        const std::vector<double> a = {d(rng), d(rng), d(rng)};
        const Q p{0.0, v[0], v[1], v[2]};
        // The inner product p * conj(q) is formed first. Grouping as (q * p) * conj(q) is
        // mathematically equal but can round differently and then fail the comparison.
        const Q r = mul(q, mul(p, conj(q)));
        const Q ri = mul(conj(q), mul(p, q));

        Vector vv(3, v.data()), out(3);
        out.setRotateVecByQuat(vv, dq);
        EXPECT_TRUE(sameElements(out, {r.x, r.y, r.z}));
        out.setRotateVecByInvQuat(vv, dq);
        EXPECT_TRUE(sameElements(out, {ri.x, ri.y, ri.z}));
        out.setRotateVecByQuatAddVec(vv, dq, vec({a[0], a[1], a[2]}));
        EXPECT_TRUE(sameElements(out, {r.x + a[0], r.y + a[1], r.z + a[2]}));

        // v as this vector; elements after the third stay untouched.
        Vector self = vec({v[0], v[1], v[2], 123});
        self.setRotateVecByQuat(self, dq);
        EXPECT_TRUE(sameElements(self, {r.x, r.y, r.z, 123}));
        Vector selfInv = vec({v[0], v[1], v[2]});
        selfInv.setRotateVecByInvQuat(selfInv, dq);
        EXPECT_TRUE(sameElements(selfInv, {ri.x, ri.y, ri.z}));
        Vector selfAdd = vec({v[0], v[1], v[2]});
        // The same vector is both the rotated input and the offset, so its old elements must
        // survive until the addition. Rereading overwritten elements would add rotated values
        // instead of v.
        selfAdd.setRotateVecByQuatAddVec(selfAdd, dq, selfAdd);
        EXPECT_TRUE(sameElements(selfAdd, {r.x + v[0], r.y + v[1], r.z + v[2]}));
    }
}

TEST(VectorArith, RotationKnownValues)
{
    const double h = std::sqrt(0.5);
    // A quaternion holds the half angle: for 90 degrees about z, both cos 45 and sin 45 are
    // sqrt(0.5). The x axis must therefore land on the y axis, within a tolerance because h is
    // rounded.
    const DvQuaternion z90{h, 0, 0, h};
    Vector out(3);
    out.setRotateVecByQuat(vec({1, 0, 0}), z90);
    EXPECT_NEAR(out.data[0], 0, 1e-15);
    EXPECT_NEAR(out.data[1], 1, 1e-15);
    EXPECT_NEAR(out.data[2], 0, 1e-15);
    Vector back(3);
    back.setRotateVecByInvQuat(out, z90);
    EXPECT_NEAR(back.data[0], 1, 1e-15);
    EXPECT_NEAR(back.data[1], 0, 1e-15);
    // A non-unit quaternion scales by |q|^2: (2, 0, 0, 0) gives 4 v.
    out.setRotateVecByQuat(vec({1, -2, 3}), DvQuaternion{2, 0, 0, 0});
    EXPECT_TRUE(sameElements(out, {4, -8, 12}));
    // Rotation by 120 degrees about (1, 1, 1) cycles the axes.
    const double c = 0.5, s = 0.5;
    // Half of 120 degrees is 60, with cosine 0.5. The sine, sqrt(3)/2, is spread over the unit
    // axis (1, 1, 1)/sqrt(3), which gives 0.5 for each component.
    out.setRotateVecByQuat(vec({1, 0, 0}), DvQuaternion{c, s, s, s});
    EXPECT_NEAR(out.data[0], 0, 1e-15);
    EXPECT_NEAR(out.data[1], 1, 1e-15);
    EXPECT_NEAR(out.data[2], 0, 1e-15);
}

TEST(VectorArith, CrossProducts)
{
    const Vector a = vec({1, 2, 3}), b = vec({-4, 5, 0.5});
    // Works out to (-14, -12.5, 13).
    const std::vector<double> axb = {2 * 0.5 - 3 * 5, 3 * -4 - 1 * 0.5, 1 * 5 - 2 * -4};
    Vector out(3);
    out.setVecCrossVec(a, b);
    EXPECT_TRUE(sameElements(out, axb));
    Vector self = a;
    self.setSelfCrossVec(b);
    EXPECT_TRUE(sameElements(self, axb));
    Vector other = b;
    // The argument is the left operand here and the right one in setSelfCrossVec, so starting from
    // b and passing a gives the same a x b. Both members handle the overlap and yield the true
    // product.
    other.setVecCrossSelf(a);
    EXPECT_TRUE(sameElements(other, axb));
    // Aliased setVecCrossVec follows its element order: 2, then 1, then 0.
    Vector x = vec({1, 2, 3});
    // Unlike the two in-place members, this call sees elements it has already replaced. The result
    // is (-91.25, -52.5, 13) instead of (-14, -12.5, 13), so in-place callers need setSelfCrossVec
    // or setVecCrossSelf.
    x.setVecCrossVec(x, b);
    const double e2 = 1 * 5 - 2 * -4;        // 13
    const double e1 = e2 * -4 - 1 * 0.5;     // from (1, 2, 13)
    const double e0 = e1 * 0.5 - e2 * 5;     // from (1, e1, 13)
    EXPECT_TRUE(sameElements(x, {e0, e1, e2}));
}

// --- Lengths, norms and normalisation ------------------------------------------------

TEST(VectorArith, LengthTests)
{
    const Vector v = vec({3, 4});
    // The length is exactly 5, which separates the strict comparison from the inclusive one at the
    // bound. The empty vector has length 0 and behaves the same way at 0.
    EXPECT_TRUE(v.cartesianLengthLargerThan(4.9));
    EXPECT_FALSE(v.cartesianLengthLargerThan(5));
    EXPECT_TRUE(v.cartesianLengthLargerOrEqual(5));
    EXPECT_FALSE(v.cartesianLengthLargerOrEqual(5.0000001));
    EXPECT_FALSE(Vector().cartesianLengthLargerThan(0));
    EXPECT_TRUE(Vector().cartesianLengthLargerOrEqual(0));

    const Vector a = vec({1, 2, 3, 4}), b = vec({5, 6, 7, 8});
    // The arguments are the start index and the count: elements 1 and 2 give 12 + 21 = 33. A count
    // of 0 gives 0.
    EXPECT_EQ(a.dotProductOfSubVector(b, 1, 2), 2 * 6 + 3 * 7.0);
    EXPECT_EQ(a.dotProductOfSubVector(b, 3, 0), 0);
    // From 0: a single -0 term gives +0.
    EXPECT_FALSE(std::signbit(vec({-0.0}).dotProductOfSubVector(vec({1}), 0, 1)));

    EXPECT_NEAR(vec({1, 0, 0}).angleWith(vec({0, 2, 0})), M_PI / 2, 1e-15);
    EXPECT_EQ(vec({1, 0}).angleWith(vec({2, 0})), 0.0);
    EXPECT_EQ(vec({1, 0}).angleWith(vec({0, 0})), 0.0); // acosClamped(NaN)
    EXPECT_NEAR(vec({1, 0}).angleWith(vec({-3, 0})), M_PI, 1e-15);
}

TEST(VectorArith, L2NormTable)
{
    struct Case
    {
        std::vector<double> x;
        double expected;
    };
    const Case cases[] = {
        {{3, 4}, 5},
        {{3e-200, 4e-200}, 5e-200},
        {{0, 1e-308}, 0},
        {{0, 0}, 0},
        {{1e200, 1e200}, 1e200 * std::sqrt(2.0)},
        {{-2}, 2},
        {{kNaN, 1}, kNaN},
    };
    for (const Case& c : cases) {
        Vector v(c.x.size(), c.x.data());
        const double n = v.l2Norm();
        // NaN compares unequal to itself, so EXPECT_DOUBLE_EQ could not accept the expected NaN
        // and a separate branch is needed.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(n));
        else
            EXPECT_DOUBLE_EQ(n, c.expected) << c.x[0];
    }
    // Repeats a table case with exact equality, since EXPECT_DOUBLE_EQ tolerates a few units in
    // the last place.
    EXPECT_EQ(vec({3e-200, 4e-200}).l2Norm(), 5e-200);
    EXPECT_TRUE(std::isnan(Vector().l2Norm()));
    // A later NaN is skipped by the running maximum but reaches the sum.
    EXPECT_TRUE(std::isnan(vec({1, kNaN}).l2Norm()));

    // The defined evaluation, written out.
    std::mt19937_64 rng(3);
    // The factors 1e-160, 1e-155 and 1e-300 put the largest magnitude below the rescaling
    // threshold, while 1 and 1e150 stay far above it.
    for (double scale : {1.0, 1e-160, 1e-155, 1e150, 1e-300}) {
        auto x = randomValues(rng, 11, false);
        for (double& e : x)
            e *= scale;
        // s becomes the largest magnitude. Dividing by it before squaring keeps the squares in
        // range: 1e200 squared would overflow, but 1e200 / 1e200 is 1.
        double s = std::fabs(x[0]);
        for (double e : x)
            if (std::fabs(e) > s)
                s = std::fabs(e);
        double expected;
        if (s <= 1e-307) {
            expected = 0;
        } else {
            // The factor needs no undoing, because s enters as 1 / s under the root and as s
            // outside it. For a maximum of 1e-160, s becomes about 3.16e-7 and the scaled element
            // about 3.16e-154, whose square of about 1e-307 is still a normal number.
            if (s < 3.1622776601683795e-154)
                s = s * 3.1622776601683792e153;
            // Multiplying by the rounded reciprocal is not the same as dividing each element by s.
            // The last bit can differ, so the reference keeps this form.
            const double c = 1.0 / s;
            double sum = 0.0;
            for (double e : x)
                sum = sum + (c * e) * (c * e);
            expected = s * std::sqrt(sum);
        }
        EXPECT_TRUE(sameDouble(Vector(x.size(), x.data()).l2Norm(), expected)) << scale;
    }
}

TEST(VectorArith, Normalisation)
{
    Vector v = vec({3, 4});
    EXPECT_EQ(v.setNormalizeSelf(), 5);
    // The expected values are products with 1.0 / 5, not quotients: 3 * (1.0 / 5) is
    // 0.6000000000000001, while 3 / 5.0 is 0.6.
    EXPECT_TRUE(sameElements(v, {3 * (1.0 / 5), 4 * (1.0 / 5)}));
    Vector tiny = vec({1e-17, 0, 0});
    // A length this small counts as zero: the member returns 0 and clears the elements, so callers
    // can test the return value instead of meeting a division by nearly zero.
    EXPECT_EQ(tiny.setNormalizeSelf(), 0);
    EXPECT_TRUE(sameElements(tiny, {0, 0, 0}));

    Vector out(2);
    EXPECT_EQ(out.setNormalizeVec(vec({0, -2})), 2);
    EXPECT_TRUE(sameElements(out, {0, -1}));
    EXPECT_EQ(out.setNormalizeVec(vec({1e-17, 0})), 0);
    EXPECT_TRUE(sameElements(out, {0, 0}));

    // The L2 variant still normalises lengths whose squares underflow, where setNormalizeVec
    // already gives up at 1e-17.
    EXPECT_EQ(out.setNormalizeVecL2(vec({3e-200, 4e-200})), 5e-200);
    EXPECT_TRUE(sameElements(out, {3e-200 / 5e-200, 4e-200 / 5e-200}));
    EXPECT_EQ(out.setNormalizeVecL2(vec({6, 8})), 10);
    EXPECT_TRUE(sameElements(out, {6 * (1.0 / 10), 8 * (1.0 / 10)}));
    // Nonzero contents are put in first, so the zeros expected below prove that the failing call
    // writes its output.
    out = vec({5, 5});
    EXPECT_EQ(out.setNormalizeVecL2(vec({0, 1e-308})), 0);
    EXPECT_TRUE(sameElements(out, {0, 0}));
    // This vector as its own input.
    Vector self = vec({0, 3, 4});
    EXPECT_EQ(self.setNormalizeVecL2(self), 5);
    EXPECT_TRUE(sameElements(self, {0, 3 * (1.0 / 5), 4 * (1.0 / 5)}));
}

// --- Extreme values, sums and statistics -----------------------------------------------

TEST(VectorArith, ExtremeValues)
{
    // All bits set is the index reported when there is no element to point at. idx is reset to 5
    // before each call to show that the member really stores it.
    const DvSize none = ~DvSize(0);
    EXPECT_TRUE(std::isnan(Vector().minVal()));
    EXPECT_TRUE(std::isnan(Vector().maxVal()));
    DvSize idx = 5;
    EXPECT_TRUE(std::isnan(Vector().maxVal(idx)));
    EXPECT_EQ(idx, none);
    idx = 5;
    EXPECT_TRUE(std::isnan(Vector().maxAbsVal(&idx)));
    EXPECT_EQ(idx, none);
    idx = 5;
    EXPECT_TRUE(std::isnan(Vector().minAbsDiff(1, &idx)));
    EXPECT_EQ(idx, none);
    EXPECT_EQ(vt::bitsOf(Vector().minVal()), 0x7ff8000000000000ull);

    // Every comparison with NaN is false, so a NaN in first place is never replaced, while a later
    // one never replaces the running value. These results therefore depend on the order of the
    // elements.
    EXPECT_TRUE(std::isnan(vec({kNaN, 1}).minVal()));
    EXPECT_EQ(vec({1, kNaN}).minVal(), 1);
    EXPECT_TRUE(std::isnan(vec({kNaN, 1}).maxVal()));
    EXPECT_EQ(vec({1, kNaN, 3}).maxVal(), 3);

    // Equal values do not displace the current best, so the index is that of the first 7. The same
    // holds below for -9 and 9, which tie in magnitude.
    EXPECT_EQ(vec({2, 7, 7}).maxVal(idx), 7);
    EXPECT_EQ(idx, 1u);
    EXPECT_EQ(vec({-9, 3, 9}).maxAbsVal(&idx), 9);
    EXPECT_EQ(idx, 0u);
    EXPECT_EQ(vec({-1, 3, -3}).maxAbsVal(), 3);
    EXPECT_EQ(vec({1, 4, 6, 4.5}).minAbsDiff(5, &idx), 0.5);
    EXPECT_EQ(idx, 3u);
    EXPECT_EQ(vec({1, 4, 6}).minAbsDiff(5, &idx), 1);
    EXPECT_EQ(idx, 1u); // tie between 4 and 6: the first
    EXPECT_EQ(vec({3, 1, 4}).minVal(), 1);
    EXPECT_EQ(vec({3, 1, 4}).maxVal(), 4);
}

TEST(VectorArith, SumsAndAverages)
{
    EXPECT_EQ(Vector().sumVal(), 0);
    EXPECT_EQ(Vector().sumSquaredVal(), 0);
    EXPECT_EQ(Vector().sumAbsVal(), 0);
    EXPECT_TRUE(std::isnan(Vector().avgVal()));
    EXPECT_TRUE(std::isnan(Vector().unweightedAvgVal()));
    // Sums start from the first element: a lone -0 stays -0.
    EXPECT_TRUE(std::signbit(vec({-0.0}).sumVal()));
    EXPECT_TRUE(std::signbit(vec({-0.0, -0.0}).sumVal()));
    // Ascending order: 1e16 + 1 + 1 loses both ones, 1 + 1 + 1e16 keeps them.
    EXPECT_EQ(vec({1e16, 1, 1}).sumVal(), 1e16);
    // At 1e16 neighbouring doubles are 2 apart, so a single 1 is rounded away but the 2 collected
    // beforehand is added exactly.
    EXPECT_EQ(vec({1, 1, 1e16}).sumVal(), 1e16 + 2);
    EXPECT_EQ(vec({1, -2, 3}).sumSquaredVal(), 14);
    EXPECT_EQ(vec({1, -2, 3}).sumAbsVal(), 6);
    EXPECT_EQ(vec({1, 2, 3, 4}).avgVal(), 2.5);
    EXPECT_EQ(vec({1, 2, 9}).unweightedAvgVal(), 5);
    // NaN differs from 0 and is counted, whereas -0.0 equals 0 and is not. nonZeroValues below
    // applies the same rule and keeps the order.
    EXPECT_EQ(vec({0, 1, kNaN, -0.0, 2}).countNonZeros(), 3u);
    EXPECT_EQ(Vector().countNonZeros(), 0u);

    const Vector nz = vec({0, 1, kNaN, -0.0, 2}).nonZeroValues();
    EXPECT_TRUE(sameElements(nz, {1, kNaN, 2}));
    EXPECT_EQ(vec({0, 0}).nonZeroValues().size, 0u);

    std::mt19937_64 rng(11);
    const auto x = randomValues(rng, 37, false);
    // The sums start from element 0 and the loop from index 1, matching the members. Starting from
    // +0 would turn a sum of negative zeros into +0.
    double s = x[0], sq = x[0] * x[0], sa = std::fabs(x[0]);
    for (size_t i = 1; i < x.size(); ++i) {
        s = s + x[i];
        sq = sq + x[i] * x[i];
        sa = sa + std::fabs(x[i]);
    }
    const Vector v(x.size(), x.data());
    EXPECT_TRUE(sameDouble(v.sumVal(), s));
    EXPECT_TRUE(sameDouble(v.sumSquaredVal(), sq));
    EXPECT_TRUE(sameDouble(v.sumAbsVal(), sa));
    EXPECT_TRUE(sameDouble(v.avgVal(), s / 37));
}

TEST(VectorArith, VarianceAndStdDev)
{
    EXPECT_EQ(Vector().variance(), 0);
    EXPECT_EQ(vec({5}).variance(), 0);
    EXPECT_EQ(vec({5}).stdDev(), 0);
    // The divisor is n - 1: the mean is 2.5, the squared deviations add up to 5, and 5 / 3 is the
    // result. A single element gives 0 instead of 0 / 0.
    EXPECT_EQ(vec({1, 2, 3, 4}).variance(), 5.0 / 3.0);
    EXPECT_EQ(vec({1, 2, 3, 4}).stdDev(), std::sqrt(5.0 / 3.0));
    EXPECT_EQ(vec({2, 2, 2}).variance(), 0);
    std::mt19937_64 rng(12);
    const auto x = randomValues(rng, 21, false);
    double s = x[0];
    for (size_t i = 1; i < x.size(); ++i)
        s = s + x[i];
    // The mean is completed before any deviation is taken. A one-pass update formula would round
    // differently from this reference.
    const double mean = s / 21;
    double q = 0;
    for (double e : x)
        q = q + (e - mean) * (e - mean);
    EXPECT_TRUE(sameDouble(Vector(x.size(), x.data()).variance(), q / 20));
}

TEST(VectorArith, Median)
{
    EXPECT_EQ(Vector().median(), 0);
    EXPECT_EQ(vec({5}).median(), 5);
    // For an even count the lower of the two middle values is returned, not their average. This is
    // index (n - 1) / 2 of the sorted order, so 1, 1, 3, 4, 5, 9 gives 3.
    EXPECT_EQ(vec({4, 2}).median(), 2);
    EXPECT_EQ(vec({2, 4}).median(), 2);
    EXPECT_EQ(vec({3, 1, 4, 1, 5, 9}).median(), 3);
    EXPECT_EQ(vec({3, 1, 4, 1, 5}).median(), 3);
    EXPECT_EQ(vec({7, 7, 7, 7}).median(), 7);
    // The vector itself is not reordered.
    const Vector v = vec({9, 1, 5});
    EXPECT_EQ(v.median(), 5);
    EXPECT_TRUE(sameElements(v, {9, 1, 5}));
    // Against a sorted copy, with many ties.
    std::mt19937_64 rng(13);
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 3 to 62. Odd rounds draw from five distinct values and so are full of
        // ties, while even rounds draw from a thousand.
        const size_t n = 3 + rng() % 60;
        std::vector<double> x(n);
        for (double& e : x)
            e = static_cast<double>(rng() % (round % 2 ? 5 : 1000));
        std::vector<double> sorted = x;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(Vector(n, x.data()).median(), sorted[(n - 1) / 2]) << n;
    }
    // NaN elements give some value without crashing or reading outside.
    vt::Guarded g({kNaN, 1, kNaN, 2, 3, kNaN, kNaN});
    (void)g.view.median();
    EXPECT_TRUE(g.guardsIntact());
}

// --- Other members ---------------------------------------------------------------------

TEST(VectorArith, RealDFT)
{
    const std::vector<double> x = {1, 2, 0.5, -1, 3, 0, -2, 1.5};
    // The transform length n is independent of the input length of 8: it sets the angle step,
    // while all eight elements enter the sum. For n = 5, output 5 therefore repeats bin 0.
    for (DvSize n : {8ul, 5ul, 12ul}) {
        Vector out(6);
        out.setRealDFT(Vector(x.size(), x.data()), n);
        for (DvSize i = 0; i < out.size; ++i) {
            long double a = 0, b = 0;
            for (size_t k = 0; k < x.size(); ++k) {
                // The reference works in long double, and the product k * i is formed in integers,
                // so it adds no rounding to the angle.
                const long double ang = -2.0L * 3.14159265358979323846264338327950288L * (k * i) / n;
                a += x[k] * std::cos(ang);
                b += x[k] * std::sin(ang);
            }
            EXPECT_NEAR(out.data[i], static_cast<double>(std::sqrt(a * a + b * b)), 1e-12) << n << " " << i;
        }
    }
    // Bin 0 is |sum of x|.
    Vector out(1);
    out.setRealDFT(vec({1, -3, 1}), 3);
    EXPECT_EQ(out.data[0], 1);
}

TEST(VectorArith, RegressionLine)
{
    // Without explicit abscissas the elements sit at 0, 1, 2. The pair holds the slope first and
    // the intercept second: 1, 3, 5 lies on 2 x + 1.
    auto line = vec({1, 3, 5}).leastSquaresRegressionLine();
    EXPECT_EQ(line.first, 2);
    EXPECT_EQ(line.second, 1);
    line = vec({7}).leastSquaresRegressionLine();
    EXPECT_EQ(line.first, 0);
    EXPECT_EQ(line.second, 7);
    line = vec({2, 2, 2, 2}).leastSquaresRegressionLine();
    EXPECT_EQ(line.first, 0);
    EXPECT_EQ(line.second, 2);

    line = Vector::leastSquaresRegressionLine(vec({0, 1, 2, 3}), vec({1, 3, 5, 7}));
    EXPECT_EQ(line.first, 2);
    EXPECT_EQ(line.second, 1);
    line = Vector::leastSquaresRegressionLine(vec({4}), vec({9}));
    EXPECT_EQ(line.first, 0);
    EXPECT_EQ(line.second, 9);
    // All abscissas equal: D = 0 gives (0, 0).
    line = Vector::leastSquaresRegressionLine(vec({2, 2, 2}), vec({1, 5, 9}));
    EXPECT_EQ(line.first, 0);
    EXPECT_EQ(line.second, 0);
    // Only b's size counts.
    line = Vector::leastSquaresRegressionLine(vec({1, 2, 3, 100}), vec({2, 4, 6}));
    EXPECT_EQ(line.first, 2);
    EXPECT_EQ(line.second, 0);

    EXPECT_EQ(Vector::lineValue({2, 1}, 3), 7);
}

TEST(VectorArith, TriDot)
{
    EXPECT_EQ(Vector::triDot(Vector(), vec({1}), vec({1})), 0);
    // Adds the products of three matching elements: 1 * 3 * 5 = 15 and 2 * 4 * 6 = 48. An empty
    // first vector contributes no terms and gives 0.
    EXPECT_EQ(Vector::triDot(vec({1, 2}), vec({3, 4}), vec({5, 6})), 15 + 48.0);
    EXPECT_TRUE(std::signbit(Vector::triDot(vec({-0.0}), vec({1}), vec({1}))));
}

TEST(VectorArith, GreatestCommonDenominatorTable)
{
    struct Case
    {
        std::vector<double> x;
        int expected;
    };
    // Elements are rounded to integers first: 30.4 gives 12, 18, 30 and the divisor 6, but 30.6
    // becomes 31 and leaves 1. The negative results match Euclid's steps with truncating
    // remainders: -6 % 4 = -2, then 4 % -2 = 0, so the answer is -2. Saturation turns 3e10 into
    // 2147483647, which shares no factor with 6.
    const Case cases[] = {
        {{}, 0},
        {{2.5}, 3},
        {{-2.5}, -3},
        {{12.4, 18, 30.4}, 6},
        {{12.4, 18, 30.6}, 1},
        {{-4, -6}, -2},
        {{0, 6}, 6},
        {{6, 0}, 6},
        {{0, 0}, 0},
        {{9, 6}, 3},
        {{-6, 4}, -2},
        {{7, 13}, 1},
        // 64-bit arithmetic: no trap on INT_MIN % -1.
        {{-2147483648.0, -1}, -1},
        {{-1, -2147483648.0}, -1},
        {{-2147483648.0, -2147483648.0}, INT_MIN},
        // Saturated to the int range; NaN counts as 0.
        {{3e10, 6}, 1},
        {{-3e10, 1024}, 1024},
        {{kNaN, 6}, 6},
    };
    for (const Case& c : cases) {
        Vector v(c.x.size(), c.x.data());
        // The first element is printed to identify the case, so the empty case needs its own
        // branch to avoid reading x[0].
        EXPECT_EQ(v.greatestCommonDenominator(), c.expected) << (c.x.empty() ? 0 : c.x[0]);
    }
}

TEST(VectorArith, Validity)
{
    const DvSize none = ~DvSize(0);
    EXPECT_TRUE(Vector().isValid(0));
    EXPECT_FALSE(vec({1, kInf}).isValid(0));
    EXPECT_FALSE(vec({kNaN}).isValid(0));
    // The largest finite double passes, so a bound of 0 leaves just the check for infinities and
    // NaN.
    EXPECT_TRUE(vec({1.7976931348623157e308, -1}).isValid(0));
    // A positive bound limits the magnitude and is inclusive: -3 fails against 2, while -2 passes.
    EXPECT_FALSE(vec({1, -3}).isValid(2));
    EXPECT_TRUE(vec({1, -2}).isValid(2));
    EXPECT_TRUE(vec({1, -3}).isValid(-2)); // a bound <= 0 is not applied
    // Returns the index of the first offending element together with the verdict. When every
    // element passes, the index is the all-ones value, so it must not be used before the flag is
    // checked.
    auto r = vec({1, -3}).isValid2(2);
    EXPECT_EQ(r.first, 1u);
    EXPECT_FALSE(r.second);
    r = vec({1, 2}).isValid2(2);
    EXPECT_EQ(r.first, none);
    EXPECT_TRUE(r.second);
    r = vec({kNaN, 5}).isValid2(0);
    EXPECT_EQ(r.first, 0u);
}
