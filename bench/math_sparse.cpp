// davrel::SparseMatrix and SparseVector side by side with Eigen's sparse
// types on the same entries: matrix-vector products, matrix-matrix products
// and random insertion. Case names: BM_Sparse_<Operation>_<Davrel|Eigen...>
// with the arguments n, the density in units of 0.1% and, for the matrix
// products, the mode.
//
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving
// so that both sides are measured in turn in the same run, and compare the
// min and median of the repetitions. The matrix products are timed both
// into a result that already holds its storage (mode 0: computed once
// before timing) and as a first product into an empty result (mode 1), with
// Eigen in its usual column-major layout and row-major.

#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <cstdint>
#include <map>
#include <tuple>
#include <type_traits>
#include <memory>
#include <utility>
#include <vector>

#include "davrel_matrix.h"
#include "sparsematrix.h"
#include "sparsevector.h"
#include "sparse_operands.h"

namespace {

using davrel::SparseMatrix;
using davrel::SparseVector;
using ERowMat = Eigen::SparseMatrix<double, Eigen::RowMajor>;
using EColMat = Eigen::SparseMatrix<double, Eigen::ColMajor>;

using sparsebench::eigenMatrix;
using sparsebench::ourMatrix;
using sparsebench::step;
using sparsebench::Triplet;
using sparsebench::valueOf;

// Entries of an n x n matrix of the given density in row-major order, made
// once for each n, density and seed.
const std::vector<Triplet>& entries(std::size_t n, int permille, std::uint64_t seed)
{
    static std::map<std::tuple<std::size_t, int, std::uint64_t>, std::vector<Triplet>> cache;
    auto key = std::make_tuple(n, permille, seed);
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    return cache[key] = sparsebench::makeEntries(n, permille, seed);
}

std::vector<double> denseValues(std::size_t n)
{
    std::vector<double> v(n);
    std::uint64_t s = 99;
    for (double& x : v)
        x = valueOf(step(s));
    return v;
}

// --- Matrix times vector ---------------------------------------------------------------
// A full vector (every entry stored) times the matrix; our product gives a
// sparse vector, as does Eigen's SparseMatrix * SparseVector. Eigen's
// product into a dense vector is measured too, as the fastest form it has.

void BM_Sparse_MatVec_Davrel(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& t = entries(n, static_cast<int>(state.range(1)), 1);
    const auto m = ourMatrix(n, t, true, false);
    const std::vector<double> x = denseValues(n);
    SparseVector v(n, nullptr);
    v = DvVector(n, x.data());
    SparseVector r(n, nullptr);
    r.setMatMulVec(*m, v);
    for (auto _ : state) {
        r.setMatMulVec(*m, v);
        benchmark::DoNotOptimize(&r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t.size()));
}

void BM_Sparse_MatVec_Eigen(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& t = entries(n, static_cast<int>(state.range(1)), 1);
    const ERowMat m = eigenMatrix<ERowMat>(n, t);
    const std::vector<double> x = denseValues(n);
    Eigen::SparseVector<double> v(static_cast<Eigen::Index>(n));
    v.reserve(static_cast<Eigen::Index>(n));
    for (std::size_t i = 0; i < n; ++i)
        v.insertBack(static_cast<Eigen::Index>(i)) = x[i];
    Eigen::SparseVector<double> r(static_cast<Eigen::Index>(n));
    r = m * v;
    for (auto _ : state) {
        r = m * v;
        benchmark::DoNotOptimize(r.valuePtr());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t.size()));
}

void BM_Sparse_MatVecDense_Eigen(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto& t = entries(n, static_cast<int>(state.range(1)), 1);
    const ERowMat m = eigenMatrix<ERowMat>(n, t);
    const std::vector<double> x = denseValues(n);
    const Eigen::Map<const Eigen::VectorXd> v(x.data(), static_cast<Eigen::Index>(n));
    Eigen::VectorXd r(static_cast<Eigen::Index>(n));
    r.noalias() = m * v;
    for (auto _ : state) {
        r.noalias() = m * v;
        benchmark::DoNotOptimize(r.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t.size()));
}

// --- Matrix times matrix ----------------------------------------------------------------
// The third argument: 0 times a product into a result that already holds its
// storage (computed once before timing), 1 a first product into a result
// made empty for each iteration. Eigen is measured as it is usually used,
// column-major (EigenCol), and row-major (EigenRow). Ours: the left operand
// keeps its row index, the right one its column index and the result its
// row index (Davrel), or every operand and the result keep both (DavrelBoth).

enum Mode { kRepeated = 0, kFirst = 1 };

template <class Make, class Product>
void timeProduct(benchmark::State& state, Make make, Product product)
{
    if (state.range(2) == kFirst) {
        for (auto _ : state) {
            auto c = make();
            product(*c);
            benchmark::DoNotOptimize(c.get());
            benchmark::ClobberMemory();
        }
    } else {
        auto c = make();
        product(*c);
        for (auto _ : state) {
            product(*c);
            benchmark::DoNotOptimize(c.get());
            benchmark::ClobberMemory();
        }
    }
}

void sparseSparseOurs(benchmark::State& state, bool both)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const int d = static_cast<int>(state.range(1));
    const auto a = ourMatrix(n, entries(n, d, 2), true, both);
    const auto b = ourMatrix(n, entries(n, d, 3), both, true);
    timeProduct(
        state, [n, both] { return std::make_unique<SparseMatrix>(n, n, true, both, nullptr); },
        [&a, &b](SparseMatrix& c) { c.setMatMulMat(*a, *b); });
}

void BM_Sparse_MatMat_Davrel(benchmark::State& state) { sparseSparseOurs(state, false); }
void BM_Sparse_MatMat_DavrelBoth(benchmark::State& state) { sparseSparseOurs(state, true); }

template <class EMat>
void sparseSparseEigen(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const int d = static_cast<int>(state.range(1));
    const EMat a = eigenMatrix<EMat>(n, entries(n, d, 2));
    const EMat b = eigenMatrix<EMat>(n, entries(n, d, 3));
    timeProduct(
        state, [n] { return std::make_unique<EMat>(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n)); },
        [&a, &b](EMat& c) { c = a * b; });
}

void BM_Sparse_MatMat_EigenCol(benchmark::State& state) { sparseSparseEigen<EColMat>(state); }
void BM_Sparse_MatMat_EigenRow(benchmark::State& state) { sparseSparseEigen<ERowMat>(state); }

// --- Dense matrix times sparse matrix ------------------------------------------------------
// An n x n dense matrix times a sparse one: ours gives a sparse matrix (every
// non-zero element stored, with its row index), Eigen's product the dense
// matrix of its layout (MatrixXd times SparseMatrix<double>, the usual use,
// or both row-major).

struct DenseOperand {
    std::vector<double> values;
    explicit DenseOperand(std::size_t n) : values(n * n)
    {
        std::uint64_t s = 5;
        for (double& x : values)
            x = valueOf(step(s));
    }
};

void BM_Sparse_DenseMat_Davrel(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const DenseOperand d(n);
    const davrel::Matrix a(n, n, d.values.data());
    const auto b = ourMatrix(n, entries(n, static_cast<int>(state.range(1)), 3), false, true);
    timeProduct(
        state, [n] { return std::make_unique<SparseMatrix>(n, n, true, false, nullptr); },
        [&a, &b](SparseMatrix& c) { c.setMatMulMat(a, *b); });
}

template <class EDense, class ESparse>
void denseSparseEigen(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const DenseOperand d(n);
    using RowDense = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const EDense a = Eigen::Map<const RowDense>(d.values.data(), static_cast<Eigen::Index>(n),
                                                static_cast<Eigen::Index>(n));
    const ESparse b = eigenMatrix<ESparse>(n, entries(n, static_cast<int>(state.range(1)), 3));
    timeProduct(
        state, [n] { return std::make_unique<EDense>(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n)); },
        [&a, &b](EDense& c) { c.noalias() = a * b; });
}

void BM_Sparse_DenseMat_EigenCol(benchmark::State& state) { denseSparseEigen<Eigen::MatrixXd, EColMat>(state); }

void BM_Sparse_DenseMat_EigenRow(benchmark::State& state)
{
    denseSparseEigen<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>, ERowMat>(state);
}

// --- Random insertion ------------------------------------------------------------------------
// 1e6 entries at random positions of a 10,000 x 10,000 matrix (about 1%),
// each written once through the single-entry setter, from an empty matrix.
// Eigen is given the per-row room it needs in advance (reserve), as its
// documentation asks for random insertion.

const std::vector<Triplet>& randomPositions()
{
    static std::vector<Triplet> out;
    if (out.empty()) {
        std::uint64_t s = 12345;
        out.reserve(1000000);
        for (int k = 0; k < 1000000; ++k) {
            const std::size_t r = static_cast<std::size_t>(step(s) % 10000);
            const std::size_t c = static_cast<std::size_t>(step(s) % 10000);
            out.push_back(Triplet{r, c, valueOf(step(s))});
        }
    }
    return out;
}

void BM_Sparse_Insert_Davrel(benchmark::State& state)
{
    const auto& t = randomPositions();
    for (auto _ : state) {
        SparseMatrix m(10000, 10000, true, false, nullptr);
        for (const Triplet& e : t)
            m.setValue(e.r, e.c, e.v);
        benchmark::DoNotOptimize(&m);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t.size()));
}

void BM_Sparse_Insert_Eigen(benchmark::State& state)
{
    const auto& t = randomPositions();
    for (auto _ : state) {
        ERowMat m(10000, 10000);
        m.reserve(Eigen::VectorXi::Constant(10000, 130));
        for (const Triplet& e : t)
            m.coeffRef(static_cast<Eigen::Index>(e.r), static_cast<Eigen::Index>(e.c)) = e.v;
        benchmark::DoNotOptimize(m.valuePtr());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t.size()));
}

void matVecArgs(benchmark::internal::Benchmark* b)
{
    for (int n : {1000, 10000})
        for (int permille : {1, 10, 100})
            b->Args({n, permille});
    b->Unit(benchmark::kMicrosecond);
}

void matMatArgs(benchmark::internal::Benchmark* b)
{
    for (int mode : {kRepeated, kFirst})
        b->Args({1000, 1, mode})->Args({1000, 10, mode})->Args({3000, 1, mode});
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_Sparse_MatVec_Davrel)->Apply(matVecArgs);
BENCHMARK(BM_Sparse_MatVec_Eigen)->Apply(matVecArgs);
BENCHMARK(BM_Sparse_MatVecDense_Eigen)->Apply(matVecArgs);
BENCHMARK(BM_Sparse_MatMat_Davrel)->Apply(matMatArgs);
BENCHMARK(BM_Sparse_MatMat_DavrelBoth)->Apply(matMatArgs);
BENCHMARK(BM_Sparse_MatMat_EigenCol)->Apply(matMatArgs);
BENCHMARK(BM_Sparse_MatMat_EigenRow)->Apply(matMatArgs);
BENCHMARK(BM_Sparse_DenseMat_Davrel)->Apply(matMatArgs);
BENCHMARK(BM_Sparse_DenseMat_EigenCol)->Apply(matMatArgs);
BENCHMARK(BM_Sparse_DenseMat_EigenRow)->Apply(matMatArgs);
BENCHMARK(BM_Sparse_Insert_Davrel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sparse_Insert_Eigen)->Unit(benchmark::kMillisecond);
