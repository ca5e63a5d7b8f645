// Vector kernels side by side with Eigen doing the same work: the
// matrix-vector product (setMatMulVec, an N x N row-major matrix) and the
// rotation of N three-element vectors by one quaternion (setRotateVecByQuat).
#include "davrel_vector.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// This vector is filled during static initialisation, and the registrations below read it through
// sizes in that same phase. It must therefore stay above them, since initialisation within a
// source file follows the order of definition.
const std::vector<long> kSizes = {3, 4, 16, 64, 256};

// Returns n values in [-1, 1). The generator is seeded afresh on each call, so equal n and seed
// give equal values, which is how the paired benchmarks get the same inputs.
std::vector<double> randomValues(size_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v)
        x = d(rng);
    return v;
}

// Callback for Apply: adds one run per entry of kSizes.
void sizes(benchmark::internal::Benchmark* b)
{
    for (long n : kSizes)
        b->Arg(n);
}

// --- Matrix-vector product ---------------------------------------------------------

void BM_VectorMatMulVec(benchmark::State& state)
{
    const DvSize n = static_cast<DvSize>(state.range(0));
    std::vector<double> storage = randomValues(n * n, 1);
    // m is set up by hand as a view of storage, which keeps ownership and must outlive the timed
    // loop.
    DvMatrix m;
    m.data = storage.data();
    m.rows = n;
    m.cols = n;
    // Rows are packed: row i starts at element i * n.
    m.stride = n;
    m.flags = 0;
    const std::vector<double> vin = randomValues(n, 2);
    davrel::Vector v(n, vin.data());
    davrel::Vector out(n);
    for (auto _ : state) {
        out.setMatMulVec(m, v);
        benchmark::DoNotOptimize(out.data);
        benchmark::ClobberMemory();
    }
    // Drops the borrowed pointer and the dimensions before m is destroyed, because the memory
    // belongs to storage.
    m.data = nullptr;
    m.rows = m.cols = m.stride = 0;
    state.SetItemsProcessed(state.iterations() * static_cast<long>(n * n));
}
BENCHMARK(BM_VectorMatMulVec)->Apply(sizes);

// Layout changes only how m is stored; its elements are the same in both instantiations.
template <int Layout>
void BM_VectorMatMulVec_Eigen(benchmark::State& state)
{
    const Eigen::Index n = state.range(0);
    using Mat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Layout>;
    const std::vector<double> storage = randomValues(static_cast<size_t>(n * n), 1);
    // The source is mapped as row-major whatever Layout is, and the assignment reorders it if
    // needed. Mapping it with Layout would give the transposed matrix for ColMajor.
    Mat m = Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
        storage.data(), n, n);
    const std::vector<double> vin = randomValues(static_cast<size_t>(n), 2);
    Eigen::VectorXd v = Eigen::Map<const Eigen::VectorXd>(vin.data(), n);
    Eigen::VectorXd out(n);
    for (auto _ : state) {
        // Without noalias Eigen would evaluate the product into a temporary and then copy it.
        out.noalias() = m * v;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(n * n));
}
// The same row-major storage as ours, and Eigen's own default layout.
BENCHMARK_TEMPLATE(BM_VectorMatMulVec_Eigen, Eigen::RowMajor)->Name("BM_VectorMatMulVec_EigenRowMajor")->Apply(sizes);
BENCHMARK_TEMPLATE(BM_VectorMatMulVec_Eigen, Eigen::ColMajor)->Name("BM_VectorMatMulVec_EigenColMajor")->Apply(sizes);

// --- Rotation of N three-element vectors --------------------------------------------

DvQuaternion unitQuaternion()
{
    const double w = 0.7, x = -0.2, y = 0.5, z = 0.3;
    // Here len is sqrt(0.87), about 0.933, so w becomes about 0.750. Dividing by it gives norm 1,
    // as a pure rotation needs.
    const double len = std::sqrt(w * w + x * x + y * y + z * z);
    return DvQuaternion{w / len, x / len, y / len, z / len};
}

void BM_VectorRotateVecByQuat(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<double> values = randomValues(3 * n, 3);
    std::vector<davrel::Vector3> in(n), out(n);
    // Vector i takes its components from 3 * i onwards, so i = 2 starts at values[6].
    for (size_t i = 0; i < n; ++i)
        in[i] = &values[3 * i];
    const DvQuaternion q = unitQuaternion();
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i)
            out[i].setRotateVecByQuat(in[i], q);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // One item is one rotated vector, not one component.
    state.SetItemsProcessed(state.iterations() * static_cast<long>(n));
}
BENCHMARK(BM_VectorRotateVecByQuat)->Apply(sizes);

void BM_VectorRotateVecByQuat_Eigen(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<double> values = randomValues(3 * n, 3);
    std::vector<Eigen::Vector3d> in(n), out(n);
    for (size_t i = 0; i < n; ++i)
        in[i] = Eigen::Vector3d(values[3 * i], values[3 * i + 1], values[3 * i + 2]);
    const DvQuaternion dq = unitQuaternion();
    // Eigen's constructor takes w first, although it stores the coefficients as x, y, z, w.
    const Eigen::Quaterniond q(dq.w, dq.x, dq.y, dq.z);
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i)
            out[i] = q * in[i];
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(n));
}
BENCHMARK(BM_VectorRotateVecByQuat_Eigen)->Apply(sizes);

} // namespace
