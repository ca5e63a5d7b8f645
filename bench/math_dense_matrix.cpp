// Element-wise matrix kernels of davrel::Matrix side by side with Eigen doing
// the same operation on n x n row-major matrices of the same values.
// Case names: BM_Matrix_<Operation>_<Davrel|Eigen>/n.

#include <benchmark/benchmark.h>

#include <Eigen/Dense>

#include <cstdint>
#include <vector>

#include "davrel_matrix.h"

namespace {

using davrel::Matrix;
using EMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Builds n * n repeatable values from a 64-bit linear congruential generator: the same n and seed
// give the same numbers on each call, so both libraries can be fed alike.
std::vector<double> fill(DvSize n, std::uint64_t seed)
{
    std::vector<double> v(n * n);
    std::uint64_t s = seed;
    for (double& x : v) {
        // The unsigned product wraps modulo 2^64, which is well defined and is part of the
        // generator.
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift keeps the top 53 bits, which a double holds exactly, and 9007199254740992 is
        // 2^53. The quotient lies in [0, 1), so x runs from 0.5 to 1.5 and is never zero.
        x = static_cast<double>(s >> 11) / 9007199254740992.0 + 0.5;
    }
    return v;
}

// Holds one set of inputs and results for each library. The vector returned by fill dies when its
// initialiser ends, yet the constructor body reads a.data later, so this relies on Matrix taking a
// copy.
struct Operands {
    DvSize n;
    Matrix a, b, c;
    EMat ea, eb, ec;
    explicit Operands(DvSize size)
        : n(size), a(size, size, fill(size, 1).data()), b(size, size, fill(size, 2).data()), c(size, size),
          ea(size, size), eb(size, size), ec(size, size)
    {
        // The Map reads a.data as rows lying exactly size elements apart, and the assignment
        // copies them into storage owned by ea.
        ea = Eigen::Map<const EMat>(a.data, size, size);
        eb = Eigen::Map<const EMat>(b.data, size, size);
        // The SelfAddScaled case uses +=, which reads ec before anything else has written it.
        ec.setZero();
    }
};

const double kS = 0.75;

// Defines and registers a pair of benchmarks for one operation. Both expressions are pasted into
// the timed loop, so they must use the local name o; its construction stays outside the timing.
// Passing out the result pointer and then clobbering memory forces the writes to happen. The last
// registration has no semicolon, so the invocation supplies it.
#define DAVREL_MATRIX_BENCH(Name, OurExpr, EigenExpr)                                                      \
    void BM_Matrix_##Name##_Davrel(benchmark::State& state)                                                \
    {                                                                                                      \
        Operands o(static_cast<DvSize>(state.range(0)));                                                   \
        for (auto _ : state) {                                                                             \
            OurExpr;                                                                                       \
            benchmark::DoNotOptimize(static_cast<const double*>(o.c.data));                                \
            benchmark::ClobberMemory();                                                                    \
        }                                                                                                  \
        state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(o.n * o.n));                     \
    }                                                                                                      \
    void BM_Matrix_##Name##_Eigen(benchmark::State& state)                                                 \
    {                                                                                                      \
        Operands o(static_cast<DvSize>(state.range(0)));                                                   \
        for (auto _ : state) {                                                                             \
            EigenExpr;                                                                                     \
            benchmark::DoNotOptimize(static_cast<const double*>(o.ec.data()));                             \
            benchmark::ClobberMemory();                                                                    \
        }                                                                                                  \
        state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(o.n * o.n));                     \
    }                                                                                                      \
    BENCHMARK(BM_Matrix_##Name##_Davrel)->Arg(3)->Arg(4)->Arg(16)->Arg(64)->Arg(256);                      \
    BENCHMARK(BM_Matrix_##Name##_Eigen)->Arg(3)->Arg(4)->Arg(16)->Arg(64)->Arg(256)

DAVREL_MATRIX_BENCH(Add, o.c.setMatAddMat(o.a, o.b), o.ec.noalias() = o.ea + o.eb);
DAVREL_MATRIX_BENCH(Sub, o.c.setMatSubMat(o.a, o.b), o.ec.noalias() = o.ea - o.eb);
DAVREL_MATRIX_BENCH(Scale, o.c.setScaMulMat(kS, o.a), o.ec.noalias() = kS * o.ea);
DAVREL_MATRIX_BENCH(AddScaled, o.c.setMatAddScaMulMat(o.a, kS, o.b), o.ec.noalias() = o.ea + kS * o.eb);
// The result accumulates over the iterations: after k of them ec is about k * 0.75 * ea, which
// grows only linearly.
DAVREL_MATRIX_BENCH(SelfAddScaled, o.c.setSelfAddScaMulMat(kS, o.a), o.ec += kS * o.ea);
DAVREL_MATRIX_BENCH(EMul, o.c.setMatEMulMat(o.a, o.b), o.ec.noalias() = o.ea.cwiseProduct(o.eb));
// Divisors are at least 0.5, so quotients stay between 1/3 and 3.
DAVREL_MATRIX_BENCH(EDiv, o.c.setMatEDivMat(o.a, o.b), o.ec.noalias() = o.ea.cwiseQuotient(o.eb));
DAVREL_MATRIX_BENCH(Abs, o.c.setAbs(o.a), o.ec.noalias() = o.ea.cwiseAbs());
// The transpose makes one operand be read across its storage order, unlike the cases above.
DAVREL_MATRIX_BENCH(AddTransScaled, o.c.setMatAddTransMatMulSca(o.a, o.b, kS),
                    o.ec.noalias() = (o.ea + o.eb.transpose()) * kS);

} // namespace
