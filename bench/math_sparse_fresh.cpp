// Sparse products made afresh in a plain loop, beside Eigen 3.4's
// column-major SparseMatrix doing the same products on the same entries.
//
// bench_math_sparse runs inside Google Benchmark, whose own allocations lie
// above a product's result on the heap and keep the heap's top in place;
// here nothing else allocates between the products, so a result whose
// memory is returned to the system and taken again on every product shows.
//
// For each of the 18 product cases (left operand with its row index and the
// right one with its column index, or every matrix with both indexes, or a
// dense left operand; n = 1000 at 0.1% and 1%, n = 3000 at 0.1%; into a
// result that already holds its storage or into a new one each time) the
// two sides are timed in turn, a batch of products at a time, for a number
// of repetitions; the output gives per-product times and the min and median
// ratios ours / Eigen, and the minor page faults of the case. Usage:
// bench_math_sparse_fresh [repetitions (default 11)] [text the case names
// must contain].

#include <Eigen/Dense>
#include <Eigen/Sparse>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "davrel_matrix.h"
#include "sparsematrix.h"
#include "sparse_operands.h"

namespace {

using davrel::SparseMatrix;
using EColMat = Eigen::SparseMatrix<double, Eigen::ColMajor>;
using Clock = std::chrono::steady_clock;

using sparsebench::ourMatrix;
using sparsebench::step;
using sparsebench::Triplet;
using sparsebench::valueOf;

// The entries bench_math_sparse uses: an n x n matrix of the given density.
std::vector<Triplet> entries(std::size_t n, int permille, std::uint64_t seed)
{
    return sparsebench::makeEntries(n, permille, seed);
}

EColMat eigenMatrix(std::size_t n, const std::vector<Triplet>& t)
{
    return sparsebench::eigenMatrix<EColMat>(n, t);
}

volatile double gSink = 0;

// Seconds per call of f, over count calls.
double timeBatch(const std::function<void()>& f, int count)
{
    const auto t0 = Clock::now();
    for (int i = 0; i < count; ++i)
        f();
    return std::chrono::duration<double>(Clock::now() - t0).count() / count;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Case {
    std::string name;
    std::function<void()> ours, eigen;
};

} // namespace

int main(int argc, char** argv)
{
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    const std::string only = argc > 2 ? argv[2] : "";
    struct Shape {
        std::size_t n;
        int permille;
    };
    const Shape shapes[] = {{1000, 1}, {1000, 10}, {3000, 1}};
    // Each case makes its operands (and the kept results of the repeated
    // mode) when it runs and frees them after it, so that every case meets
    // the heap as a program doing only its products would.
    struct Factory {
        std::string name;
        std::function<Case()> make;
    };
    std::vector<Factory> cases;
    for (const char* kind : {"MatMat", "MatMatBoth", "DenseMat"}) {
        const std::string k = kind;
        for (const Shape& sh : shapes) {
            for (int first = 0; first < 2; ++first) {
                char name[96];
                std::snprintf(name, sizeof name, "%-10s n=%-4zu d=%.1f%% %s", kind, sh.n, sh.permille / 10.0,
                              first ? "first " : "repeat");
                const std::size_t n = sh.n;
                const int permille = sh.permille;
                cases.push_back(Factory{name, [k, n, permille, first] {
                    Case c;
                    const bool both = k == "MatMatBoth";
                    const std::shared_ptr<SparseMatrix> b = ourMatrix(n, entries(n, permille, 3), both, true);
                    const auto eb = std::make_shared<EColMat>(eigenMatrix(n, entries(n, permille, 3)));
                    if (k == "DenseMat") {
                        std::vector<double> values(n * n);
                        std::uint64_t s = 5;
                        for (double& x : values)
                            x = valueOf(step(s));
                        const auto a = std::make_shared<davrel::Matrix>(n, n, values.data());
                        using RowDense = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
                        const auto ea = std::make_shared<Eigen::MatrixXd>(Eigen::Map<const RowDense>(
                            values.data(), static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n)));
                        if (first) {
                            c.ours = [n, a, b] {
                                SparseMatrix r(n, n, true, false, nullptr);
                                r.setMatMulMat(*a, *b);
                                gSink = gSink + r.getValue(0, 0);
                            };
                            c.eigen = [n, ea, eb] {
                                Eigen::MatrixXd r(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
                                r.noalias() = *ea * *eb;
                                gSink = gSink + r(0, 0);
                            };
                        } else {
                            const auto r = std::make_shared<SparseMatrix>(n, n, true, false, nullptr);
                            const auto er = std::make_shared<Eigen::MatrixXd>(static_cast<Eigen::Index>(n),
                                                                              static_cast<Eigen::Index>(n));
                            c.ours = [a, b, r] {
                                r->setMatMulMat(*a, *b);
                                gSink = gSink + r->getValue(0, 0);
                            };
                            c.eigen = [ea, eb, er] {
                                er->noalias() = *ea * *eb;
                                gSink = gSink + (*er)(0, 0);
                            };
                        }
                        return c;
                    }
                    const std::shared_ptr<SparseMatrix> a = ourMatrix(n, entries(n, permille, 2), true, both);
                    const auto ea = std::make_shared<EColMat>(eigenMatrix(n, entries(n, permille, 2)));
                    if (first) {
                        c.ours = [n, a, b, both] {
                            SparseMatrix r(n, n, true, both, nullptr);
                            r.setMatMulMat(*a, *b);
                            gSink = gSink + r.getValue(0, 0);
                        };
                        c.eigen = [n, ea, eb] {
                            EColMat r(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
                            r = *ea * *eb;
                            gSink = gSink + r.coeff(0, 0);
                        };
                    } else {
                        const auto r = std::make_shared<SparseMatrix>(n, n, true, both, nullptr);
                        const auto er = std::make_shared<EColMat>(static_cast<Eigen::Index>(n),
                                                                  static_cast<Eigen::Index>(n));
                        c.ours = [a, b, r] {
                            r->setMatMulMat(*a, *b);
                            gSink = gSink + r->getValue(0, 0);
                        };
                        c.eigen = [ea, eb, er] {
                            *er = *ea * *eb;
                            gSink = gSink + er->coeff(0, 0);
                        };
                    }
                    return c;
                }});
            }
        }
    }
    std::printf("%-34s %12s %12s %8s %8s %10s\n", "case", "ours us", "Eigen us", "min", "median", "faults");
    for (const Factory& f : cases) {
        if (f.name.find(only) == std::string::npos)
            continue;
        // Each case in a process of its own, from the heap as the program
        // starts (glibc raises its trim threshold for good once a large
        // block is freed, so one case's set-up would hide the next one's
        // heap traffic).
        std::fflush(stdout);
        const pid_t child = fork();
        if (child < 0) {
            std::perror("fork");
            return 1;
        }
        if (child > 0) {
            int status = 0;
            waitpid(child, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                return 1;
            continue;
        }
        Case c = f.make();
        c.name = f.name;
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        // Batches of about 20 ms, from one call of each side.
        c.ours();
        c.eigen();
        const double one = std::max(timeBatch(c.ours, 1), timeBatch(c.eigen, 1));
        const int count = std::max(1, static_cast<int>(0.02 / std::max(one, 1e-7)));
        std::vector<double> a, b;
        for (int r = 0; r < repetitions; ++r) {
            a.push_back(timeBatch(c.ours, count));
            b.push_back(timeBatch(c.eigen, count));
        }
        const double minA = *std::min_element(a.begin(), a.end()), minB = *std::min_element(b.begin(), b.end());
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        std::printf("%-34s %12.1f %12.1f %8.2f %8.2f %10ld\n", c.name.c_str(), minA * 1e6, minB * 1e6, minA / minB,
                    median(a) / median(b), after.ru_minflt - before.ru_minflt);
        std::fflush(stdout);
        _exit(0);
    }
    return 0;
}
