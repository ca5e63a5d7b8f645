// setMatMulMat, setMatMulTransMat, setCholesky, setQRdecomposition, the
// checked inverse and setSolveQR of
// davrel::Matrix against Eigen (row-major, the same compiler flags) and
// single-threaded OpenBLAS on the same n x n operands.
// Case names: BM_<Operation>_<Davrel|Eigen|OpenBLAS>/n. Run with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// to interleave the libraries.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cblas.h>

#include <cstdint>
#include <vector>

#include "davrel_matrix.h"

extern "C" {
// LAPACK's Fortran interface, declared by hand: each argument goes by pointer, and matrices are
// read as column-major with lda elements between columns.
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
// Overwrites a with R and the Householder vectors, whose scalar factors go to tau; work must hold
// lwork doubles.
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, const int* lwork,
             int* info);
}

namespace {

using davrel::Matrix;
using EMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Repeatable n * n values in [-0.5, 0.5), fixed by n and seed, so each library multiplies or
// factors the same numbers.
std::vector<double> fill(DvSize n, std::uint64_t seed)
{
    std::vector<double> v(n * n);
    std::uint64_t s = seed;
    for (double& x : v) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits divided by 2^53 give [0, 1); subtracting 0.5 centres the range on zero,
        // so the values have mixed signs.
        x = static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5;
    }
    return v;
}

// A symmetric positive definite matrix: B B^T + n I.
std::vector<double> spd(DvSize n)
{
    const std::vector<double> b = fill(n, 9);
    std::vector<double> a(n * n);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j) {
            // Element (i, j) is the dot product of rows i and j of b. Swapping i and j sums the
            // same products in the same order, so the result is exactly symmetric and reads the
            // same in row-major and column-major order.
            double s = 0;
            for (DvSize k = 0; k < n; ++k)
                s += b[i * n + k] * b[j * n + k];
            // B B^T alone is only sure to be positive semidefinite. Adding n to the diagonal lifts
            // each eigenvalue by n, which keeps the Cholesky pivots well above zero.
            a[i * n + j] = s + (i == j ? static_cast<double>(n) : 0.0);
        }
    return a;
}

// The constructor of this global object runs before main, so OpenBLAS is limited to one thread
// before a benchmark starts.
struct Init {
    Init() { openblas_set_num_threads(1); }
} init;

// 259 and 518 are not multiples of 4, so kernels that step in wider powers of two also have
// remainders to handle.
const int kN[] = {16, 64, 259, 518, 1024};

void sizes(benchmark::internal::Benchmark* b)
{
    for (int n : kN)
        b->Arg(n);
}

void factorSizes(benchmark::internal::Benchmark* b) { b->Arg(64)->Arg(512); }

// Each of the n * n result elements takes n multiplications and n additions, hence 2 * n^3
// operations per iteration; the counter flag scales this by the iterations and divides by time. n
// is a double because 2 * 1024^3 is 2147483648, one more than a 32-bit int can hold.
void flops(benchmark::State& state, double n) { state.counters["GFlops"] = benchmark::Counter(2 * n * n * n, benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000); }

void BM_MatMulMat_Davrel(benchmark::State& state)
{
    const DvSize n = static_cast<DvSize>(state.range(0));
    // c is created once, so the loop reuses it as the destination.
    Matrix a(n, n, fill(n, 1).data()), b(n, n, fill(n, 2).data()), c(n, n);
    for (auto _ : state) {
        c.setMatMulMat(a, b);
        benchmark::DoNotOptimize(static_cast<const double*>(c.data));
        benchmark::ClobberMemory();
    }
    flops(state, static_cast<double>(n));
}

void BM_MatMulMat_Eigen(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    // a and b must be real EMat copies: the vectors from fill are gone once their initialisers
    // end, and a stored Map would be left pointing at freed memory.
    EMat a = Eigen::Map<const EMat>(fill(n, 1).data(), n, n), b = Eigen::Map<const EMat>(fill(n, 2).data(), n, n),
         c(n, n);
    for (auto _ : state) {
        c.noalias() = a * b;
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
    flops(state, n);
}

void BM_MatMulMat_OpenBLAS(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<double> a = fill(n, 1), b = fill(n, 2), c(n * n);
    for (auto _ : state) {
        // With alpha 1 and beta 0 the product replaces c instead of being added to it. Each
        // leading dimension is n, the distance between rows.
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a.data(), n, b.data(), n, 0.0,
                    c.data(), n);
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
    flops(state, n);
}

void BM_MatMulTransMat_Davrel(benchmark::State& state)
{
    const DvSize n = static_cast<DvSize>(state.range(0));
    Matrix a(n, n, fill(n, 1).data()), b(n, n, fill(n, 2).data()), c(n, n);
    for (auto _ : state) {
        c.setMatMulTransMat(a, b);
        benchmark::DoNotOptimize(static_cast<const double*>(c.data));
        benchmark::ClobberMemory();
    }
    flops(state, static_cast<double>(n));
}

void BM_MatMulTransMat_Eigen(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    EMat a = Eigen::Map<const EMat>(fill(n, 1).data(), n, n), b = Eigen::Map<const EMat>(fill(n, 2).data(), n, n),
         c(n, n);
    for (auto _ : state) {
        // transpose() is only an expression over b, so no transposed copy is made beforehand.
        c.noalias() = a * b.transpose();
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
    flops(state, n);
}

void BM_MatMulTransMat_OpenBLAS(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<double> a = fill(n, 1), b = fill(n, 2), c(n * n);
    for (auto _ : state) {
        // CblasTrans applies to b alone; its leading dimension still describes b as stored.
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, n, n, 1.0, a.data(), n, b.data(), n, 0.0,
                    c.data(), n);
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
    flops(state, n);
}

// The factorisations work in place: each iteration restores the operand
// first, in all three libraries.
void BM_Cholesky_Davrel(benchmark::State& state)
{
    const DvSize n = static_cast<DvSize>(state.range(0));
    const Matrix a(n, n, spd(n).data());
    Matrix w(a);
    for (auto _ : state) {
        // Without this reset the second iteration would start from the previous factor rather than
        // from a. The copy is part of the measured time.
        w.setArray(a.data);
        benchmark::DoNotOptimize(w.setCholesky(false));
        benchmark::ClobberMemory();
    }
}

void BM_Cholesky_Eigen(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const EMat a = Eigen::Map<const EMat>(spd(n).data(), n, n);
    EMat w(a);
    for (auto _ : state) {
        w = a;
        // Constructing the LLT runs the factorisation. The Ref type makes it work inside w; with a
        // plain EMat it would factor a copy of its own.
        Eigen::LLT<Eigen::Ref<EMat>> llt(w);
        benchmark::DoNotOptimize(w.data());
        benchmark::ClobberMemory();
    }
}

void BM_Cholesky_OpenBLAS(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> a = spd(n);
    std::vector<double> w(a);
    for (auto _ : state) {
        // The sizes match, so this copies values without allocating.
        w = a;
        int info = 0;
        // LAPACK's upper triangle in column-major order is the lower triangle of the same memory
        // read by rows, the one Eigen's LLT uses by default. n serves as both order and leading
        // dimension.
        dpotrf_("U", &n, w.data(), &n, &info);
        benchmark::DoNotOptimize(w.data());
        benchmark::ClobberMemory();
    }
}

void BM_QR_Davrel(benchmark::State& state)
{
    const DvSize n = static_cast<DvSize>(state.range(0));
    const Matrix a(n, n, fill(n, 3).data());
    Matrix w(a);
    // The matrix itself reports how much scratch it needs. Allocating it here keeps that cost out
    // of the loop.
    std::vector<double> scratch(w.setQRdecompositionNoQScratchRequirement());
    for (auto _ : state) {
        w.setArray(a.data);
        w.setQRdecomposition(scratch.data());
        benchmark::DoNotOptimize(static_cast<const double*>(w.data));
        benchmark::ClobberMemory();
    }
}

void BM_QR_Eigen(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const EMat a = Eigen::Map<const EMat>(fill(n, 3).data(), n, n);
    EMat w(a);
    for (auto _ : state) {
        w = a;
        // As with LLT above, the Ref makes the decomposition overwrite w, so w has to be restored
        // from a each time.
        Eigen::HouseholderQR<Eigen::Ref<EMat>> qr(w);
        benchmark::DoNotOptimize(w.data());
        benchmark::ClobberMemory();
    }
}

void BM_QR_OpenBLAS(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> a = fill(n, 3);
    std::vector<double> w(a), tau(n);
    // LAPACK needs at least n doubles here; more room lets it work on blocks of columns. For n =
    // 512 this is 32768 doubles.
    const int lwork = 64 * n;
    std::vector<double> work(lwork);
    for (auto _ : state) {
        w = a;
        int info = 0;
        // Read as column-major, w is the transpose of the row-major matrix; being square, it has
        // the same dimensions. A positive lwork makes the call factor at once instead of only
        // reporting the workspace size.
        dgeqrf_(&n, &n, w.data(), &n, tau.data(), work.data(), &lwork, &info);
        benchmark::DoNotOptimize(w.data());
        benchmark::ClobberMemory();
    }
}

// The dense inverse (ours: in-place LU without pivoting, checked; Eigen:
// partial-pivoting LU) and the solution of a square system with one
// right-hand side through Householder QR, on a well-conditioned matrix
// (the random values plus n on the diagonal).
std::vector<double> regular(DvSize n)
{
    std::vector<double> a = fill(n, 5);
    // Makes the matrix strictly diagonally dominant, so it is invertible and elimination without
    // pivoting meets no zero pivot. For n = 4 a diagonal element is at least 3.5, while the other
    // three in its row add up to at most 1.5 in magnitude.
    for (DvSize i = 0; i < n; ++i)
        a[i * n + i] += static_cast<double>(n);
    return a;
}

void BM_Inverse_Davrel(benchmark::State& state)
{
    const DvSize n = static_cast<DvSize>(state.range(0));
    const Matrix a(n, n, regular(n).data());
    Matrix w(a);
    for (auto _ : state) {
        // The inverse replaces w, so the operand is restored first, within the timing.
        w.setArray(a.data);
        w.setInverseSelfChecked();
        benchmark::DoNotOptimize(static_cast<const double*>(w.data));
        benchmark::ClobberMemory();
    }
}

void BM_Inverse_Eigen(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const EMat a = Eigen::Map<const EMat>(regular(n).data(), n, n);
    EMat w(n, n);
    for (auto _ : state) {
        // a is left untouched and the result goes to w, so nothing has to be restored in this
        // loop.
        w.noalias() = a.inverse();
        benchmark::DoNotOptimize(w.data());
        benchmark::ClobberMemory();
    }
}

void BM_SolveQR_Davrel(benchmark::State& state)
{
    const DvSize n = static_cast<DvSize>(state.range(0));
    const Matrix a(n, n, regular(n).data());
    std::vector<double> rhs(n, 0.25);
    Matrix b(n, 1, rhs.data()), x(n, 1);
    // Sized by formula, once before timing: n = 4 gives 61 doubles and n = 256 gives 197377.
    std::vector<double> scratch(3 * n * (n + 1) + 1);
    for (auto _ : state) {
        // The right-hand side comes first, then the matrix. Both are passed again unchanged in
        // each iteration.
        x.setSolveQR(b, a, scratch.data(), false);
        benchmark::DoNotOptimize(static_cast<const double*>(x.data));
        benchmark::ClobberMemory();
    }
}

void BM_SolveQR_Eigen(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const EMat a = Eigen::Map<const EMat>(regular(n).data(), n, n);
    const Eigen::VectorXd b = Eigen::VectorXd::Constant(n, 0.25);
    Eigen::VectorXd x(n);
    for (auto _ : state) {
        // householderQr() builds a new decomposition each time, so its storage and the copy of a
        // are timed along with the solve.
        x = a.householderQr().solve(b);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
}

void solveSizes(benchmark::internal::Benchmark* b) { b->Arg(4)->Arg(64)->Arg(256); }

// Registration happens during static initialisation; Apply calls solveSizes at once, and each Arg
// becomes the /n suffix of a case name.
BENCHMARK(BM_Inverse_Davrel)->Apply(solveSizes);
BENCHMARK(BM_Inverse_Eigen)->Apply(solveSizes);
BENCHMARK(BM_SolveQR_Davrel)->Apply(solveSizes);
BENCHMARK(BM_SolveQR_Eigen)->Apply(solveSizes);

// The products run up to n = 1024, while the factorisations below use only 64 and 512.
BENCHMARK(BM_MatMulMat_Davrel)->Apply(sizes);
BENCHMARK(BM_MatMulMat_Eigen)->Apply(sizes);
BENCHMARK(BM_MatMulMat_OpenBLAS)->Apply(sizes);
BENCHMARK(BM_MatMulTransMat_Davrel)->Apply(sizes);
BENCHMARK(BM_MatMulTransMat_Eigen)->Apply(sizes);
BENCHMARK(BM_MatMulTransMat_OpenBLAS)->Apply(sizes);
BENCHMARK(BM_Cholesky_Davrel)->Apply(factorSizes);
BENCHMARK(BM_Cholesky_Eigen)->Apply(factorSizes);
BENCHMARK(BM_Cholesky_OpenBLAS)->Apply(factorSizes);
BENCHMARK(BM_QR_Davrel)->Apply(factorSizes);
BENCHMARK(BM_QR_Eigen)->Apply(factorSizes);
BENCHMARK(BM_QR_OpenBLAS)->Apply(factorSizes);

} // namespace

// Expands to main, which must be at global scope, so this stays outside the unnamed namespace.
BENCHMARK_MAIN();
