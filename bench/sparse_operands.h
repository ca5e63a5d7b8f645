// The operands of the sparse product benchmarks (bench_math_sparse and
// bench_math_sparse_fresh), the same entries for both: an n x n matrix of a
// given density drawn by a fixed generator, as the math library's
// SparseMatrix and as Eigen's.
#pragma once

#include <Eigen/Sparse>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sparsematrix.h"

namespace sparsebench {

struct Triplet {
    std::size_t r, c;
    double v;
};

inline std::uint64_t step(std::uint64_t& s)
{
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return s >> 11;
}

inline double valueOf(std::uint64_t r)
{
    return static_cast<double>(r % 1000003) / 1000003.0 + 0.5;
}

// Entries of an n x n matrix of density permille / 1000 in row-major order.
inline std::vector<Triplet> makeEntries(std::size_t n, int permille, std::uint64_t seed)
{
    std::vector<Triplet> out;
    std::uint64_t s = seed * 0x9e3779b97f4a7c15ULL + 1;
    const std::uint64_t threshold = static_cast<std::uint64_t>(permille) * (1ULL << 53) / 1000;
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c)
            if (step(s) < threshold)
                out.push_back(Triplet{r, c, valueOf(step(s))});
    return out;
}

inline std::unique_ptr<davrel::SparseMatrix> ourMatrix(std::size_t n, const std::vector<Triplet>& t, bool rows,
                                                       bool cols)
{
    auto m = std::make_unique<davrel::SparseMatrix>(n, n, rows, cols, nullptr);
    for (const Triplet& e : t)
        m->appendValue(e.r, e.c, e.v);
    return m;
}

template <class M>
M eigenMatrix(std::size_t n, const std::vector<Triplet>& t)
{
    std::vector<Eigen::Triplet<double>> et;
    et.reserve(t.size());
    for (const Triplet& e : t)
        et.emplace_back(static_cast<int>(e.r), static_cast<int>(e.c), e.v);
    M m(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
    m.setFromTriplets(et.begin(), et.end());
    return m;
}

} // namespace sparsebench
