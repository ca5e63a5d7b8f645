// Sparse objects used by several threads at once, each thread with its own
// objects: the skip lists' level generator is the thread's own, so neither
// the threads race on it nor does one thread's seeding or drawing change the
// levels another thread sees (this test runs under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <cstddef>
#include <thread>
#include <vector>

#include "sparsematrix.h"
#include "sparsevector.h"

using davrel::SkipListLevels;
using davrel::SparseMatrix;

namespace {

std::vector<int> draws(std::size_t count)
{
    std::vector<int> out(count);
    for (int& d : out)
        d = SkipListLevels::rand4();
    return out;
}

// A matrix with both indexes, so every insertion draws levels twice.
double buildAndMultiply(std::size_t n, unsigned salt)
{
    SparseMatrix a(n, n, true, true, nullptr);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if ((i * 7 + j * 13 + salt) % 5 == 0)
                a.setValue(i, j, static_cast<double>(i + 1) - 0.5 * static_cast<double>(j));
    SparseMatrix p(n, n, true, true, nullptr);
    p.setMatMulMat(a, a);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            sum += p.getValue(i, j);
    return sum;
}

} // namespace

TEST(SparseThreads, EachThreadDrawsItsOwnLevels)
{
    SkipListLevels::seed(5);
    const std::vector<int> expected = draws(40);

    SkipListLevels::seed(5);
    std::vector<int> seen = draws(20);
    std::vector<int> other;
    std::thread t([&other] {
        SkipListLevels::seed(9);
        other = draws(100);
    });
    t.join();
    const std::vector<int> rest = draws(20);
    seen.insert(seen.end(), rest.begin(), rest.end());
    EXPECT_EQ(seen, expected);

    SkipListLevels::seed(9);
    EXPECT_EQ(other, draws(100));
}

TEST(SparseThreads, MatricesOfTheirOwnInSeveralThreads)
{
    const std::size_t n = 60;
    std::vector<double> expected(4);
    for (unsigned k = 0; k < 4; ++k)
        expected[k] = buildAndMultiply(n, k);
    std::vector<double> got(4);
    std::vector<std::thread> threads;
    for (unsigned k = 0; k < 4; ++k)
        threads.emplace_back([&got, k, n] { got[k] = buildAndMultiply(n, k); });
    for (auto& t : threads)
        t.join();
    for (unsigned k = 0; k < 4; ++k)
        EXPECT_EQ(got[k], expected[k]) << k;
}
