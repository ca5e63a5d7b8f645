// Sinc family: the series near the removable singularities, the closed forms,
// and accuracy and continuity across every switch point.

#include "davrel_math_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Fn = double (*)(double);

// One row of kThresholdTable, read by both the accuracy test and the symmetry test. The value in
// expected must not be zero, because relativeError divides by it; points where a function is
// exactly 0 are checked with EXPECT_EQ in ValuesAtTheSingularPoints instead.
struct Reference {
    // More than a label: SymmetryInX reads the family and the parity out of this text, so it has
    // to begin with the family name and contain "Jacobian" for a first derivative.
    const char* name;
    Fn fn;
    // The argument as passed to fn. For the acosinc rows it is already 1 - w, and neighbouring w
    // can give the same x: doubles just below 1 lie 1.1e-16 apart, far wider than those near w =
    // 0.000257, which is why some of these rows occur twice.
    double x;
    double expected;  // correctly rounded value (80-digit evaluation)
};

using namespace davrel;

// Points just below, at and just above each switch point of the family and a
// little way beyond (for the acosinc functions the points are 1 - w).
// Reference values were computed in 80-digit arithmetic from the exact double
// arguments.
const Reference kThresholdTable[] = {
    {"sinc", sinc, 0.05019091419613044, 0.9995801982355644},
    {"sinc", sinc, 0.050190914246321355, 0.999580198234725},
    {"sinc", sinc, 0.05019091424632136, 0.999580198234725},
    {"sinc", sinc, 0.050190914296512276, 0.9995801982338854},
    {"sinc", sinc, 0.07528637136948203, 0.9990555947336384},
    {"sinc", sinc, 0.15057274273896407, 0.9962255894326242},
    {"sincJacobian", sincJacobian, 0.05904227954262947, -0.019673900006917676},
    {"sincJacobian", sincJacobian, 0.05904227960167175, -0.019673900026577856},
    {"sincJacobian", sincJacobian, 0.05904227960167176, -0.01967390002657786},
    {"sincJacobian", sincJacobian, 0.059042279660714035, -0.01967390004623804},
    {"sincJacobian", sincJacobian, 0.08856341940250763, -0.02949799144136266},
    {"sincJacobian", sincJacobian, 0.09999999990000001, -0.03330001186932418},
    {"sincJacobian", sincJacobian, 0.09999999999999999, -0.03330001190255757},
    {"sincJacobian", sincJacobian, 0.1, -0.033300011902557575},
    {"sincJacobian", sincJacobian, 0.10000000010000001, -0.03330001193579097},
    {"sincJacobian", sincJacobian, 0.2, -0.06640038067032224},
    {"sincHessian", sincHessian, 0.044860955347707794, -0.33313210690880485},
    {"sincHessian", sincHessian, 0.04486095539256875, -0.33313210690840245},
    {"sincHessian", sincHessian, 0.044860955392568756, -0.33313210690840245},
    {"sincHessian", sincHessian, 0.04486095543742971, -0.33313210690800005},
    {"sincHessian", sincHessian, 0.06729143308885313, -0.33288064167005543},
    {"sincHessian", sincHessian, 0.19999999980000002, -0.32934284728004576},
    {"sincHessian", sincHessian, 0.19999999999999998, -0.3293428472720838},
    {"sincHessian", sincHessian, 0.2, -0.3293428472720838},
    {"sincHessian", sincHessian, 0.20000000020000003, -0.32934284726412183},
    {"sincHessian", sincHessian, 0.4, -0.3174850836623619},
    {"cosinc", cosinc, 0.06137654178513886, 0.4998430580465155},
    {"cosinc", cosinc, 0.061376541846515406, 0.49984305804620166},
    {"cosinc", cosinc, 0.06137654184651541, 0.49984305804620166},
    {"cosinc", cosinc, 0.061376541907891956, 0.49984305804588786},
    {"cosinc", cosinc, 0.0920648127697731, 0.49964693602500354},
    {"cosinc", cosinc, 0.1841296255395462, 0.49858894055065656},
    {"cosincJacobian", cosincJacobian, 0.06773385296478471, -0.005642761545655407},
    {"cosincJacobian", cosincJacobian, 0.06773385303251855, -0.005642761551294716},
    {"cosincJacobian", cosincJacobian, 0.06773385303251857, -0.005642761551294717},
    {"cosincJacobian", cosincJacobian, 0.06773385310025241, -0.005642761556934026},
    {"cosincJacobian", cosincJacobian, 0.10160077954877783, -0.008460906594132967},
    {"cosincJacobian", cosincJacobian, 0.4999999995, -0.040976855297618076},
    {"cosincJacobian", cosincJacobian, 0.49999999999999994, -0.04097685533722454},
    {"cosincJacobian", cosincJacobian, 0.5, -0.04097685533722454},
    {"cosincJacobian", cosincJacobian, 0.5000000005, -0.04097685537683101},
    {"cosincJacobian", cosincJacobian, 1.0, -0.07792440345582406},
    {"cosincHessian", cosincHessian, 0.05146510064940153, -0.08328919427641043},
    {"cosincHessian", cosincHessian, 0.05146510070086663, -0.08328919427632216},
    {"cosincHessian", cosincHessian, 0.051465100700866635, -0.08328919427632216},
    {"cosincHessian", cosincHessian, 0.05146510075233173, -0.0832891942762339},
    {"cosincHessian", cosincHessian, 0.07719765105129994, -0.08323403513306318},
    {"cosincHessian", cosincHessian, 0.5999999994, -0.07742904506308813},
    {"cosincHessian", cosincHessian, 0.5999999999999999, -0.07742904505146955},
    {"cosincHessian", cosincHessian, 0.6, -0.07742904505146955},
    {"cosincHessian", cosincHessian, 0.6000000006, -0.07742904503985097},
    {"cosincHessian", cosincHessian, 1.2, -0.060830909074227425},
    {"disinc", disinc, 0.07220038296711657, 0.1666232312638264},
    {"disinc", disinc, 0.07220038303931696, 0.1666232312637395},
    {"disinc", disinc, 0.07220038303931697, 0.1666232312637395},
    {"disinc", disinc, 0.07220038311151734, 0.16662323126365267},
    {"disinc", disinc, 0.10830057455897543, 0.16656895217073017},
    {"disinc", disinc, 0.21660114911795086, 0.16627613596334329},
    {"disincJacobian", disincJacobian, 0.07632716965160914, -0.0012717666246145932},
    {"disincJacobian", disincJacobian, 0.07632716972793631, -0.0012717666258856542},
    {"disincJacobian", disincJacobian, 0.07632716972793632, -0.0012717666258856544},
    {"disincJacobian", disincJacobian, 0.07632716980426349, -0.0012717666271567154},
    {"disincJacobian", disincJacobian, 0.11449075459190447, -0.0019069884890286206},
    {"disincJacobian", disincJacobian, 0.7999999992000001, -0.012932360288552405},
    {"disincJacobian", disincJacobian, 0.7999999999999999, -0.012932360300693484},
    {"disincJacobian", disincJacobian, 0.8, -0.012932360300693486},
    {"disincJacobian", disincJacobian, 0.8000000008000001, -0.012932360312834571},
    {"disincJacobian", disincJacobian, 1.6, -0.02358397753805886},
    {"disincHessian", disincHessian, 0.05799456377006088, -0.016658659579374516},
    {"disincHessian", disincHessian, 0.05799456382805544, -0.0166586595793585},
    {"disincHessian", disincHessian, 0.05799456382805545, -0.0166586595793585},
    {"disincHessian", disincHessian, 0.05799456388605001, -0.01665865957934249},
    {"disincHessian", disincHessian, 0.08699184574208316, -0.01664865335000282},
    {"disincHessian", disincHessian, 0.999999999, -0.014366997682462789},
    {"disincHessian", disincHessian, 0.9999999999999999, -0.014366997678023269},
    {"disincHessian", disincHessian, 1.0, -0.014366997678023269},
    {"disincHessian", disincHessian, 1.000000001, -0.014366997673583749},
    {"disincHessian", disincHessian, 2.0, -0.00837942041159882},
    {"asinc", asinc, 0.015679843729849433, 1.0000409807840056},
    {"asinc", asinc, 0.015679843745529276, 1.0000409807840875},
    {"asinc", asinc, 0.01567984374552928, 1.0000409807840875},
    {"asinc", asinc, 0.015679843761209122, 1.0000409807841695},
    {"asinc", asinc, 0.023519765618293914, 1.000092219520573},
    {"asinc", asinc, 0.04703953123658783, 1.0003691539431092},
    {"asincJacobian", asincJacobian, 0.010649333926393029, 0.003550140329054186},
    {"asincJacobian", asincJacobian, 0.010649333937042363, 0.003550140332605051},
    {"asincJacobian", asincJacobian, 0.010649333937042364, 0.003550140332605052},
    {"asincJacobian", asincJacobian, 0.010649333947691698, 0.0035501403361559167},
    {"asincJacobian", asincJacobian, 0.015974000905563543, 0.005325890066716792},
    {"asincJacobian", asincJacobian, 0.11999999988, 0.040525153362506235},
    {"asincJacobian", asincJacobian, 0.11999999999999998, 0.04052515340409537},
    {"asincJacobian", asincJacobian, 0.12, 0.040525153404095376},
    {"asincJacobian", asincJacobian, 0.12000000012, 0.040525153445684525},
    {"asincJacobian", asincJacobian, 0.24, 0.08437225677318606},
    {"asincHessian", asincHessian, 0.0080918509461722, 0.333392269322393},
    {"asincHessian", asincHessian, 0.00809185095426405, 0.33339226932251087},
    {"asincHessian", asincHessian, 0.008091850954264053, 0.33339226932251087},
    {"asincHessian", asincHessian, 0.008091850962355903, 0.3333922693226288},
    {"asincHessian", asincHessian, 0.012137776431396076, 0.33346595546278207},
    {"asincHessian", asincHessian, 0.17999999982, 0.3639594335549985},
    {"asincHessian", asincHessian, 0.17999999999999997, 0.363959433619308},
    {"asincHessian", asincHessian, 0.18, 0.363959433619308},
    {"asincHessian", asincHessian, 0.18000000018, 0.36395943368361755},
    {"asincHessian", asincHessian, 0.36, 0.47683754077185475},
    {"acosinc", acosinc, 0.9997428650665731, 1.0000857204612306},
    {"acosinc", acosinc, 0.9997428650663159, 1.0000857204613163},
    {"acosinc", acosinc, 0.9997428650663159, 1.0000857204613163},
    {"acosinc", acosinc, 0.9997428650660588, 1.000085720461402},
    {"acosinc", acosinc, 0.9996142975994738, 1.0001285873056336},
    {"acosinc", acosinc, 0.9992285951989477, 1.0002572143019728},
    {"acosincJacobian", acosincJacobian, 0.9998408757736648, -0.3333757708014259},
    {"acosincJacobian", acosincJacobian, 0.9998408757735057, -0.3333757708014683},
    {"acosincJacobian", acosincJacobian, 0.9998408757735057, -0.3333757708014683},
    {"acosincJacobian", acosincJacobian, 0.9998408757733465, -0.33337577080151076},
    {"acosincJacobian", acosincJacobian, 0.9997613136602584, -0.33339699279179874},
    {"acosincJacobian", acosincJacobian, 0.98000000002, -0.3387360601268108},
    {"acosincJacobian", acosincJacobian, 0.98, -0.33873606013228375},
    {"acosincJacobian", acosincJacobian, 0.98, -0.33873606013228375},
    {"acosincJacobian", acosincJacobian, 0.97999999998, -0.3387360601377567},
    {"acosincJacobian", acosincJacobian, 0.96, -0.34428093841131874},
    {"acosincHessian", acosincHessian, 0.9998833418053729, 0.2667066679098797},
    {"acosincHessian", acosincHessian, 0.9998833418052562, 0.2667066679099197},
    {"acosincHessian", acosincHessian, 0.9998833418052562, 0.2667066679099197},
    {"acosincHessian", acosincHessian, 0.9998833418051395, 0.2667066679099597},
    {"acosincHessian", acosincHessian, 0.9998250127078843, 0.26672667164289293},
    {"acosincHessian", acosincHessian, 0.82000000018, 0.3397917600493081},
    {"acosincHessian", acosincHessian, 0.8200000000000001, 0.33979176013559553},
    {"acosincHessian", acosincHessian, 0.8200000000000001, 0.33979176013559553},
    {"acosincHessian", acosincHessian, 0.81999999982, 0.33979176022188307},
    {"acosincHessian", acosincHessian, 0.64, 0.4438628534906804},
};

// Relative rather than absolute, since the expected values run from about 0.0013 to 1. A NaN value
// gives a NaN error, which fails EXPECT_LE.
double relativeError(double value, double expected)
{
    return std::fabs(value - expected) / std::fabs(expected);
}

TEST(MathBaseSinc, AccurateAcrossEverySwitchPoint)
{
    for (const Reference& r : kThresholdTable) {
        const double v = r.fn(r.x);
        // For disincJacobian near 0.0763, where the value is about -0.00127, this bound allows an
        // absolute error of only about 1.9e-16.
        EXPECT_LE(relativeError(v, r.expected), 1.5e-13)
            << r.name << "(" << r.x << ") = " << v << ", expected " << r.expected;
    }
}

// The sinc, cosinc, disinc and asinc families are even (values, Hessians) or
// odd (Jacobians) in x.
TEST(MathBaseSinc, SymmetryInX)
{
    // The expected column is not used here: each function is compared with itself at the mirrored
    // argument.
    for (const Reference& r : kThresholdTable) {
        const std::string name = r.name;
        // The prefix test also catches acosincJacobian and acosincHessian. These expand about x =
        // 1, not 0, so they have no symmetry in x. "asinc" and "cosinc" names differ from the
        // prefix and stay in.
        if (name.compare(0, 7, "acosinc") == 0)
            continue;
        // The derivative of an even function is odd and its second derivative is even again. So
        // sincJacobian, about -0.0333 at 0.1, must be about +0.0333 at -0.1.
        const bool odd = name.find("Jacobian") != std::string::npos;
        // Exact equality: a sign-dependent path that differs by a single rounding already fails.
        EXPECT_EQ(r.fn(-r.x), odd ? -r.fn(r.x) : r.fn(r.x)) << name << " at " << r.x;
    }
}

// --- An independent long double reference: Taylor series summed to long
// double precision, coefficients built from their recurrences at run time.

enum class Kind { Sinc, Cosinc, Disinc, Asinc, Acosinc };

// Coefficient of u^n in the base function: u = x^2 for the even families,
// u = a = x - 1 for acosinc.
long double baseCoefficient(Kind kind, int n)
{
    // The empty product. With n = 0 the loops below leave 1 for Sinc, 1/2 for Cosinc, 1/6 for
    // Disinc and 1 for Asinc and Acosinc, the values at the singular points.
    long double c = 1.0L;
    switch (kind) {
    case Kind::Sinc:    // (-1)^n / (2n + 1)!
    case Kind::Cosinc:  // (-1)^n / (2n + 2)!
    case Kind::Disinc: {  // (-1)^n / (2n + 3)!
        // The three trigonometric series differ only in this offset of the factorial. Disinc with
        // n = 1 divides by 2, 3, 4 and 5 and gets the sign below: -1/120.
        const int shift = kind == Kind::Sinc ? 1 : kind == Kind::Cosinc ? 2 : 3;
        // Dividing step by step avoids an integer factorial, which would overflow 64 bits from 21!
        // on; n = 60 with shift 3 needs 123!.
        for (int k = 2; k <= 2 * n + shift; ++k)
            c /= k;
        return (n % 2 != 0) ? -c : c;
    }
    case Kind::Asinc:  // (2n)! / (4^n (n!)^2 (2n + 1))
        // The loop builds (2n)! / (4^n (n!)^2) as a product of ratios below 1, so nothing large is
        // ever formed. For n = 2 it gives 1/2 * 3/4 = 3/8.
        for (int k = 1; k <= n; ++k)
            c *= (2.0L * k - 1.0L) / (2.0L * k);
        // The factor 2n + 1 belongs to the final coefficient only and must stay out of the running
        // product: n = 2 gives 3/8 / 5 = 3/40.
        return c / (2.0L * n + 1.0L);
    case Kind::Acosinc:  // c_n = -n c_{n-1} / (2n + 1)
        // The sign alternates through the factor itself: c_1 = -1/3, then c_2 = -1/3 * -2/5 =
        // 2/15.
        for (int k = 1; k <= n; ++k)
            c *= -static_cast<long double>(k) / (2.0L * k + 1.0L);
        return c;
    }
    // Each case returns, so this is reached only by a value outside the enumerators.
    return 0.0L;
}

// derivative 0, 1 or 2 of the base function, summed from its series.
long double seriesReference(Kind kind, int derivative, long double x)
{
    // The loops include both ends, so 61 terms are summed. The count is fixed and nothing tests
    // for convergence: it is ample for the limits in kSweep, where the Asinc terms shrink by at
    // least x^2, about 0.13, but an Asinc argument near 1 would need far more.
    const int terms = 60;
    // Both loops use Horner's scheme from the highest power down, so the smallest terms are added
    // first and lose least to rounding.
    long double sum = 0.0L;
    if (kind == Kind::Acosinc) {
        // Taken from the x that the tested function receives, not from w. For x between 0.5 and 2
        // this subtraction is exact, so the reference adds no error of its own here.
        const long double a = x - 1.0L;
        for (int n = terms; n >= 0; --n) {
            // Differentiating lowers the power, so the factor of a^n comes from the coefficient
            // with index n + derivative.
            long double c = baseCoefficient(kind, n + derivative);
            // Multiplies by the factors that differentiation brings down, none for derivative 0.
            // The second derivative at n = 0 becomes 2 * 1 * 2/15 = 4/15, the value acosincHessian
            // must have at 1.
            for (int k = 0; k < derivative; ++k)
                c *= n + derivative - k;
            sum = sum * a + c;
        }
        return sum;
    }
    // f = sum c_n x^(2n); f' = sum 2n c_n x^(2n-1); f'' = sum 2n (2n-1) c_n x^(2n-2)
    const long double x2 = x * x;
    // The powers are kept at x^(2n) for all three derivatives, which lets one loop serve them; the
    // surplus power of x is divided out after it.
    for (int n = terms; n >= 0; --n) {
        long double c = baseCoefficient(kind, n);
        if (derivative == 1)
            c *= 2.0L * n;
        else if (derivative == 2)
            c *= 2.0L * n * (2.0L * n - 1.0L);
        sum = sum * x2 + c;
    }
    // Needs x != 0, otherwise this is 0/0. The sweep meets that by starting at a positive w.
    if (derivative == 1)
        return sum / x;  // the n = 0 term is 0: sum is x^2 * (f'/x)
    // The n = 0 factor is 0 here too, so the sum starts at x^2. For Sinc near 0 it is 2 * 1 *
    // (-1/6) * x^2, and the division leaves -1/3. Again x must not be 0.
    if (derivative == 2)
        return sum / x2;
    return sum;
}

// One function for the dense sweep. Nothing ties fn to kind and derivative, so they have to be
// kept matching by hand: the reference is built from the last two alone.
struct SweepCase {
    const char* name;
    Fn fn;
    Kind kind;
    int derivative;
    // Should lie above seriesLimit so that the closed form is swept as well, and within the range
    // where the 61 terms of seriesReference suffice.
    double limit;  // sweep 0 < w <= limit (x = w, or x = 1 - w for acosinc)
    // Measured in w, also for acosinc. Where kThresholdTable has two groups of points for a
    // function, this is the higher one: sincJacobian has them at 0.0590 and 0.1, and 0.1 stands
    // here.
    double seriesLimit;  // below it a series is used: exact to rounding
};

// The last column repeats switch points of the implementation, so it has to follow when one moves.
// Left too high, it would hold closed-form values to the much tighter series bound.
const SweepCase kSweep[] = {
    {"sinc", sinc, Kind::Sinc, 0, 0.4, 0.050190914246321355},
    {"sincJacobian", sincJacobian, Kind::Sinc, 1, 0.4, 0.1},
    {"sincHessian", sincHessian, Kind::Sinc, 2, 0.6, 0.2},
    {"cosinc", cosinc, Kind::Cosinc, 0, 0.4, 0.061376541846515406},
    {"cosincJacobian", cosincJacobian, Kind::Cosinc, 1, 1.2, 0.5},
    {"cosincHessian", cosincHessian, Kind::Cosinc, 2, 1.4, 0.6},
    {"disinc", disinc, Kind::Disinc, 0, 0.4, 0.07220038303931696},
    {"disincJacobian", disincJacobian, Kind::Disinc, 1, 1.6, 0.8},
    {"disincHessian", disincHessian, Kind::Disinc, 2, 2.0, 1.0},
    {"asinc", asinc, Kind::Asinc, 0, 0.3, 0.015679843745529276},
    {"asincJacobian", asincJacobian, Kind::Asinc, 1, 0.3, 0.12},
    {"asincHessian", asincHessian, Kind::Asinc, 2, 0.36, 0.18},
    {"acosinc", acosinc, Kind::Acosinc, 0, 0.36, 0.0002571349336840866},
    {"acosincJacobian", acosincJacobian, Kind::Acosinc, 1, 0.36, 0.02},
    {"acosincHessian", acosincHessian, Kind::Acosinc, 2, 0.36, 0.18},
};

// A dense sweep from the singular point out past every switch point: each
// function stays within 1.5e-13 of the long double series everywhere, so no
// switch point leaves a jump or a band of cancellation behind.
TEST(MathBaseSinc, DenseSweepAgainstLongDoubleSeries)
{
    for (const SweepCase& c : kSweep) {
        // The steps cover six decades, 1000 to each, so neighbouring w differ by a factor of
        // 10^0.001, about 1.0023.
        const int steps = 6000;
        // Only the largest error is kept and checked after the loop, so a bad function yields one
        // message with its worst argument rather than thousands.
        double worst = 0.0;
        double worstAt = 0.0;
        double worstSeries = 0.0;
        double worstSeriesAt = 0.0;
        // Starting at 1 keeps w just above 1e-6 of the limit; at i = steps the exponent is 0 and w
        // is the limit itself.
        for (int i = 1; i <= steps; ++i) {
            // geometric spacing from 1e-6 of the limit, so small arguments are covered too
            const double w = c.limit * std::pow(1e-6, static_cast<double>(steps - i) / steps);
            const double x = c.kind == Kind::Acosinc ? 1.0 - w : w;
            // The reference gets the same rounded double as the function, so the rounding in 1 - w
            // does not count as an error of acosinc.
            const long double ref = seriesReference(c.kind, c.derivative, x);
            // The difference and quotient are formed in long double and narrowed only afterwards;
            // a reference rounded to double first would blur errors near 1e-16. Keeping w above 0
            // avoids dividing by the zero that the odd Jacobians have at 0.
            const double e = static_cast<double>(std::fabs((c.fn(x) - ref) / ref));
            if (e > worst) {
                worst = e;
                worstAt = x;
            }
            // Compares w, not x, because seriesLimit is a distance from the singular point. The
            // test is strict since the switch point itself need not use the series: sinc takes the
            // closed form there.
            if (w < c.seriesLimit && e > worstSeries) {
                worstSeries = e;
                worstSeriesAt = x;
            }
        }
        EXPECT_LE(worst, 1.5e-13) << c.name << " worst at " << worstAt;
        // Where the series serve, they are exact to about one rounding: this
        // catches a wrong coefficient however small its term.
        EXPECT_LE(worstSeries, 4.5e-16) << c.name << " worst at " << worstSeriesAt;
    }
}

// The closed forms would be 0/0 at these points, so the results must come from the leading series
// coefficients, and exactly.
TEST(MathBaseSinc, ValuesAtTheSingularPoints)
{
    EXPECT_EQ(sinc(0.0), 1.0);
    EXPECT_EQ(cosinc(0.0), 0.5);
    EXPECT_EQ(disinc(0.0), 1.0 / 6.0);
    EXPECT_EQ(asinc(0.0), 1.0);
    // An even function has slope 0 at the origin. EXPECT_EQ takes -0.0 as equal to 0.0, so the
    // sign of the zero is not checked.
    EXPECT_EQ(sincJacobian(0.0), 0.0);
    EXPECT_EQ(cosincJacobian(0.0), 0.0);
    EXPECT_EQ(disincJacobian(0.0), 0.0);
    EXPECT_EQ(asincJacobian(0.0), 0.0);
    // The second derivative at 0 is twice the x^2 coefficient: sinc 2 * (-1/6), cosinc 2 *
    // (-1/24), disinc 2 * (-1/120), asinc 2 * 1/6.
    EXPECT_EQ(sincHessian(0.0), -1.0 / 3.0);
    EXPECT_EQ(cosincHessian(0.0), -1.0 / 12.0);
    EXPECT_EQ(disincHessian(0.0), -1.0 / 60.0);
    EXPECT_EQ(asincHessian(0.0), 1.0 / 3.0);
    // For acosinc the special point is 1. Its series has every power of x - 1, so the slope there
    // is c_1 = -1/3 and not 0.
    EXPECT_EQ(acosinc(1.0), 1.0);
    EXPECT_EQ(acosincJacobian(1.0), -1.0 / 3.0);
    EXPECT_EQ(acosincHessian(1.0), 4.0 / 15.0);
}

// Fixes which branch answers by comparing exact bits with each formula, something the tolerances
// of the sweep cannot tell.
TEST(MathBaseSinc, SeriesBelowAndClosedFormAboveTheThreshold)
{
    // 0.05 takes the series, 0.0502 the closed form; both agree with sin x / x
    // to rounding.
    EXPECT_NEAR(sinc(0.05), std::sin(0.05) / 0.05, 2.3e-16);
    EXPECT_EQ(sinc(0.0502), std::sin(0.0502) / 0.0502);
    const double x2 = 0.05 * 0.05;
    // The expected value repeats the nesting of the series; regrouping it in the implementation
    // can change the last bit and fail here. The first term left out, x^8 / 9!, reaches about
    // 1.1e-16 at the threshold, half the spacing of doubles just above 1.
    EXPECT_EQ(sinc(0.05), 1.0 + x2 * (-1.0 / 6.0 + x2 * (1.0 / 120.0 + x2 * (-1.0 / 5040.0))));
    // Exactly at the threshold the closed form is used.
    const double t = 0.050190914246321355;
    EXPECT_EQ(sinc(t), std::sin(t) / t);
    // The nearest double below t must already take the series, so together with the check before
    // it this pins the switch to one exact value.
    EXPECT_EQ(sinc(std::nextafter(t, 0.0)), [] {
        // The lambda captures nothing and therefore repeats the literal; it has to change together
        // with t.
        const double y = std::nextafter(0.050190914246321355, 0.0);
        const double y2 = y * y;
        return 1.0 + y2 * (-1.0 / 6.0 + y2 * (1.0 / 120.0 + y2 * (-1.0 / 5040.0)));
    }());
    // acosinc: the series also serves just above 1.
    EXPECT_NEAR(acosinc(1.0001), 1.0 - 1e-4 / 3.0, 1e-8);
    // Unlike 1.0001, this argument is beyond the reach of the series, so the domain error must
    // show as NaN.
    EXPECT_TRUE(std::isnan(acosinc(1.5)));
}

TEST(MathBaseSinc, NanAndOutOfDomain)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Fn all[] = {sinc, sincJacobian, sincHessian, cosinc, cosincJacobian, cosincHessian,
                      disinc, disincJacobian, disincHessian, asinc, asincJacobian, asincHessian,
                      acosinc, acosincJacobian, acosincHessian};
    // Comparisons with NaN are false, so a NaN argument falls into whichever branch a failed range
    // test leads to; it must come out as NaN from there too.
    for (Fn f : all)
        EXPECT_TRUE(std::isnan(f(nan)));
    EXPECT_TRUE(std::isnan(asinc(1.5)));
    EXPECT_TRUE(std::isnan(asincJacobian(-2.0)));
    EXPECT_TRUE(std::isnan(acosincJacobian(1.1)));
    // The range above 1 is not a mirror of the one below: 0.99 is well inside the series range of
    // the Hessian, while 1.01, equally far from 1, must give NaN.
    EXPECT_TRUE(std::isnan(acosincHessian(1.01)));
    EXPECT_TRUE(std::isnan(acosincHessian(-1.5)));
}

// Checks three rules: arguments beyond the ends take the end value, NaN is treated as 1, and
// inside the range the result equals the unclamped function bit for bit.
TEST(MathBaseClamped, Table)
{
    const double pi = 3.141592653589793;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(asinClamped(1.5), pi / 2);
    EXPECT_EQ(asinClamped(1.0), pi / 2);
    EXPECT_EQ(asinClamped(-2.0), -pi / 2);
    // The opposite of the unclamped functions, which pass NaN on. The four clamped functions here
    // return their value at 1: pi/2, 0, pi/2 and 1.
    EXPECT_EQ(asinClamped(nan), pi / 2);
    EXPECT_EQ(asinClamped(0.5), std::asin(0.5));
    EXPECT_EQ(acosClamped(1.0000001), 0.0);
    EXPECT_EQ(acosClamped(-1.0), pi);
    EXPECT_EQ(acosClamped(-inf), pi);
    EXPECT_EQ(acosClamped(nan), 0.0);
    EXPECT_EQ(acosClamped(0.25), std::acos(0.25));
    EXPECT_EQ(asincClamped(2.0), pi / 2);
    // asinc is even, so the lower end has the same value as the upper: (-pi/2) / (-1) = pi/2.
    EXPECT_EQ(asincClamped(-1.0), pi / 2);
    EXPECT_EQ(asincClamped(nan), pi / 2);
    EXPECT_EQ(asincClamped(0.0), 1.0);
    EXPECT_EQ(asincClamped(0.5), asinc(0.5));
    EXPECT_EQ(asincClamped(0.01), asinc(0.01));  // series included
    // acosinc grows without bound towards -1, so this end clamps to infinity, while the upper end
    // has the finite limit 1.
    EXPECT_EQ(acosincClamped(-1.0), inf);
    EXPECT_EQ(acosincClamped(1.0), 1.0);
    EXPECT_EQ(acosincClamped(3.0), 1.0);
    EXPECT_EQ(acosincClamped(nan), 1.0);
    EXPECT_EQ(acosincClamped(0.99999), acosinc(0.99999));
    EXPECT_EQ(acosincClamped(0.3), acosinc(0.3));
}

TEST(MathBaseClamped, AsincInv)
{
    EXPECT_NEAR(asincInv(0.5), 0.954929658551372, 1e-15);  // 3 / pi
    EXPECT_EQ(asincInv(0.5), 0.5 / std::asin(0.5));
    // 2 / pi, the reciprocal of asinc(1). Arguments beyond either end are clamped to it, and since
    // the function is even -3 gives the same value.
    EXPECT_EQ(asincInv(1.0), 0.6366197723675814);
    EXPECT_EQ(asincInv(-3.0), 0.6366197723675814);
    EXPECT_EQ(asincInv(0.0), 1.0);
    // Small arguments use 1 - x^2/6, here about 1 - 1.13e-8, and the next one tested, 2.7e-4,
    // already uses the quotient, so the switch lies between them.
    EXPECT_EQ(asincInv(2.6e-4), 1.0 - 2.6e-4 * 2.6e-4 * (1.0 / 6.0));
    EXPECT_EQ(asincInv(-2.6e-4), 1.0 - 2.6e-4 * 2.6e-4 * (1.0 / 6.0));
    EXPECT_EQ(asincInv(2.7e-4), 2.7e-4 / std::asin(2.7e-4));
    // The first term the short form leaves out is 17/360 * x^4, about 2.2e-16 at this x, so both
    // forms must agree within the tolerance.
    EXPECT_NEAR(asincInv(2.6e-4), 2.6e-4 / std::asin(2.6e-4), 1e-15);
}

} // namespace
