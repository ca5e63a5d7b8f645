// Sparse objects used by several threads at once, each thread with its own
// objects: the skip lists' level generator is the thread's own, so neither
// the threads race on it nor does one thread's seeding or drawing change the
// levels another thread sees (this test runs under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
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

namespace {

// Every entry of p, row by row, as bits.
std::vector<std::uint64_t> entryBits(const SparseMatrix& p, std::size_t n)
{
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const double v = p.getValue(i, j);
            std::uint64_t b = 0;
            std::memcpy(&b, &v, sizeof b);
            out.push_back(b);
        }
    return out;
}

// a * a into a new matrix of the given indexes, as entry bits.
std::vector<std::uint64_t> freshProduct(const SparseMatrix& a, std::size_t n, bool both)
{
    SparseMatrix p(n, n, true, both, nullptr);
    p.setMatMulMat(a, a);
    return entryBits(p, n);
}

void fill(SparseMatrix& a, std::size_t n, unsigned salt)
{
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if ((i * 7 + j * 13 + salt) % 11 == 0)
                a.setValue(i, j, static_cast<double>(i + 1) / 3.0 - 0.25 * static_cast<double>(j));
}

} // namespace

// Matrices made and destroyed one after another (each new one taking the
// blocks of its predecessor's indexes) give the same products, to the bit,
// whatever sizes came before them, in every thread; a matrix that outlives
// its thread's kept blocks is destroyed normally.
TEST(SparseThreads, FreshMatricesAfterOthersGiveTheSameProducts)
{
    const std::size_t sizes[] = {300, 40, 300, 301, 1000, 7, 300};
    std::vector<std::vector<std::uint64_t>> first(3);
    {
        SparseMatrix a(300, 300, true, true, nullptr);
        fill(a, 300, 1);
        first[0] = freshProduct(a, 300, true);
        first[1] = freshProduct(a, 300, false);
    }
    const auto run = [&sizes, &first](std::vector<std::vector<std::uint64_t>>& got) {
        for (std::size_t n : sizes) {
            SparseMatrix a(n, n, true, true, nullptr);
            fill(a, n, 1);
            const std::vector<std::uint64_t> both = freshProduct(a, n, true), rows = freshProduct(a, n, false);
            if (n == 300) {
                got.push_back(both);
                got.push_back(rows);
            }
        }
    };
    std::vector<std::vector<std::uint64_t>> here;
    run(here);
    std::vector<std::vector<std::uint64_t>> there[2];
    std::thread t0([&] { run(there[0]); }), t1([&] { run(there[1]); });
    t0.join();
    t1.join();
    for (const auto* got : {&here, &there[0], &there[1]}) {
        ASSERT_EQ(got->size(), 6u);
        for (std::size_t k = 0; k < got->size(); ++k)
            EXPECT_EQ((*got)[k], first[k % 2]) << k;
    }
    // A thread-local matrix destroyed at its thread's exit, after or before
    // the thread's kept blocks.
    std::thread t2([] {
        thread_local SparseMatrix late(500, 500, true, true, nullptr);
        SparseMatrix a(500, 500, true, true, nullptr);
        fill(a, 500, 2);
        late.setMatMulMat(a, a);
        EXPECT_EQ(entryBits(late, 500), freshProduct(a, 500, true));
    });
    t2.join();
}
