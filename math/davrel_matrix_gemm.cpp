#include "davrel_matrix_gemm.h"

#include <cstring>
#include <memory>
#include <new>

namespace davrel {
namespace gemm_detail {

namespace {

typedef double V2 __attribute__((vector_size(16)));

inline V2 ld(const double* p)
{
    V2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void st(double* p, V2 v) { std::memcpy(p, &v, sizeof v); }

// Tiles: MR rows (4 or 6) by NR = 4 columns (two lanes each). Blocks: KC
// products per pass over a tile, MC rows of A and NC columns of B packed at
// a time.
constexpr DvSize NR = 4;
constexpr DvSize KC = 256;
constexpr DvSize MC = 72;
constexpr DvSize NC = 512;

// Adds kc products to the MR x NR tile at c (row stride ldc). ap holds each
// element of A twice (one value per lane), MR rows per product; bp NR
// elements of B per product.
template <DvSize MR>
inline void tile(DvSize kc, const double* ap, const double* bp, double* c, DvSize ldc)
{
    V2 c0[MR], c1[MR];
#pragma GCC unroll 6
    for (DvSize r = 0; r < MR; ++r) {
        c0[r] = ld(c + r * ldc);
        c1[r] = ld(c + r * ldc + 2);
    }
    for (DvSize l = 0; l < kc; ++l) {
        const V2 b0 = ld(bp), b1 = ld(bp + 2);
#pragma GCC unroll 6
        for (DvSize r = 0; r < MR; ++r) {
            const V2 a = ld(ap + 2 * r);
            c0[r] = c0[r] + a * b0;
            c1[r] = c1[r] + a * b1;
        }
        ap += 2 * MR;
        bp += NR;
    }
#pragma GCC unroll 6
    for (DvSize r = 0; r < MR; ++r) {
        st(c + r * ldc, c0[r]);
        st(c + r * ldc + 2, c1[r]);
    }
}

// Rows i0.. (mc of them) and products l0.. (kc) of a into MR-row panels,
// padded with zero rows.
template <DvSize MR>
void packA(double* dst, const DvMatrix& A, DvSize i0, DvSize mc, DvSize l0, DvSize kc, const double* scale)
{
    for (DvSize p = 0; p < mc; p += MR) {
        const DvSize rows = mc - p < MR ? mc - p : MR;
        for (DvSize r = 0; r < MR; ++r) {
            double* d = dst + 2 * r;
            if (r >= rows) {
                for (DvSize l = 0; l < kc; ++l, d += 2 * MR)
                    d[0] = d[1] = 0.0;
                continue;
            }
            const double* a = A.data + (i0 + p + r) * A.stride + l0;
            if (scale != nullptr) {
                const double s = *scale;
                for (DvSize l = 0; l < kc; ++l, d += 2 * MR)
                    d[0] = d[1] = s * a[l];
            } else {
                for (DvSize l = 0; l < kc; ++l, d += 2 * MR)
                    d[0] = d[1] = a[l];
            }
        }
        dst += 2 * MR * kc;
    }
}

// Columns j0.. (nc) and products l0.. (kc) of b into NR-column panels,
// padded with zero columns.
void packB(double* dst, const DvMatrix& B, bool transB, DvSize j0, DvSize nc, DvSize l0, DvSize kc)
{
    for (DvSize p = 0; p < nc; p += NR) {
        const DvSize cols = nc - p < NR ? nc - p : NR;
        if (!transB) {
            for (DvSize l = 0; l < kc; ++l) {
                const double* b = B.data + (l0 + l) * B.stride + j0 + p;
                double* d = dst + l * NR;
                DvSize t = 0;
                for (; t < cols; ++t)
                    d[t] = b[t];
                for (; t < NR; ++t)
                    d[t] = 0.0;
            }
        } else {
            for (DvSize t = 0; t < NR; ++t) {
                double* d = dst + t;
                if (t >= cols) {
                    for (DvSize l = 0; l < kc; ++l)
                        d[l * NR] = 0.0;
                    continue;
                }
                const double* b = B.data + (j0 + p + t) * B.stride + l0;
                for (DvSize l = 0; l < kc; ++l)
                    d[l * NR] = b[l];
            }
        }
        dst += NR * kc;
    }
}

template <DvSize MR>
void run(DvMatrix& C, const DvMatrix& A, const DvMatrix& B, bool transB, const double* scale)
{
    const DvSize m = C.rows;
    const DvSize n = C.cols;
    const DvSize K = A.cols;
    constexpr DvSize mc0 = MC / MR * MR;
    const DvSize kcMax = K < KC ? K : KC;
    const DvSize mcMax = m < mc0 ? (m + MR - 1) / MR * MR : mc0;
    const DvSize ncMax = n < NC ? (n + NR - 1) / NR * NR : NC;
    const DvSize aSize = 2 * mcMax * kcMax;
    const DvSize bSize = ncMax * kcMax;
    // Small products keep their panels on the stack.
    constexpr DvSize kStack = 4096;
    alignas(16) double stackBuf[kStack];
    std::unique_ptr<double[]> heap;
    double* buf = stackBuf;
    if (aSize + bSize > kStack) {
        heap.reset(new double[aSize + bSize]);
        buf = heap.get();
    }
    double* ap = buf;
    double* bp = buf + aSize;
    alignas(16) double edge[MR * NR];

    for (DvSize j0 = 0; j0 < n; j0 += NC) {
        const DvSize nc = n - j0 < NC ? n - j0 : NC;
        for (DvSize l0 = 0; l0 < K; l0 += KC) {
            const DvSize kc = K - l0 < KC ? K - l0 : KC;
            packB(bp, B, transB, j0, nc, l0, kc);
            for (DvSize i0 = 0; i0 < m; i0 += mc0) {
                const DvSize mc = m - i0 < mc0 ? m - i0 : mc0;
                packA<MR>(ap, A, i0, mc, l0, kc, scale);
                for (DvSize jr = 0; jr < nc; jr += NR) {
                    const DvSize cols = nc - jr < NR ? nc - jr : NR;
                    const double* bpanel = bp + jr * kc;
                    for (DvSize ir = 0; ir < mc; ir += MR) {
                        const DvSize rows = mc - ir < MR ? mc - ir : MR;
                        const double* apanel = ap + 2 * ir * kc;
                        double* c = C.data + (i0 + ir) * C.stride + j0 + jr;
                        if (rows == MR && cols == NR) {
                            tile<MR>(kc, apanel, bpanel, c, C.stride);
                            continue;
                        }
                        for (DvSize r = 0; r < MR; ++r)
                            for (DvSize t = 0; t < NR; ++t)
                                edge[r * NR + t] = r < rows && t < cols ? c[r * C.stride + t] : 0.0;
                        tile<MR>(kc, apanel, bpanel, edge, NR);
                        for (DvSize r = 0; r < rows; ++r)
                            for (DvSize t = 0; t < cols; ++t)
                                c[r * C.stride + t] = edge[r * NR + t];
                    }
                }
            }
        }
    }
}

// Small products straight from the operands (no packing): four-by-four
// tiles, the remaining rows and columns element by element, every element's
// sum in the same order.
void runSmall(DvMatrix& C, const DvMatrix& A, const DvMatrix& B, const double* scale)
{
    const DvSize m = C.rows, n = C.cols, K = A.cols;
    const DvSize m4 = m / 4 * 4, n4 = n / 4 * 4;
    const double s = scale != nullptr ? *scale : 1.0;
    const bool scaled = scale != nullptr;
    auto a = [&](DvSize i, DvSize l) {
        const double x = A.data[i * A.stride + l];
        return scaled ? s * x : x;
    };
    for (DvSize i = 0; i < m4; i += 4) {
        double* c = C.data + i * C.stride;
        for (DvSize j = 0; j < n4; j += 4) {
            V2 c0[4], c1[4];
            for (DvSize r = 0; r < 4; ++r) {
                c0[r] = ld(c + r * C.stride + j);
                c1[r] = ld(c + r * C.stride + j + 2);
            }
            const double* b = B.data + j;
            for (DvSize l = 0; l < K; ++l, b += B.stride) {
                const V2 b0 = ld(b), b1 = ld(b + 2);
#pragma GCC unroll 4
                for (DvSize r = 0; r < 4; ++r) {
                    const double x = a(i + r, l);
                    const V2 av = {x, x};
                    c0[r] = c0[r] + av * b0;
                    c1[r] = c1[r] + av * b1;
                }
            }
            for (DvSize r = 0; r < 4; ++r) {
                st(c + r * C.stride + j, c0[r]);
                st(c + r * C.stride + j + 2, c1[r]);
            }
        }
    }
    auto single = [&](DvSize i, DvSize j) {
        double acc = C.data[i * C.stride + j];
        for (DvSize l = 0; l < K; ++l)
            acc = acc + a(i, l) * B.data[l * B.stride + j];
        C.data[i * C.stride + j] = acc;
    };
    for (DvSize i = 0; i < m4; ++i)
        for (DvSize j = n4; j < n; ++j)
            single(i, j);
    for (DvSize i = m4; i < m; ++i)
        for (DvSize j = 0; j < n; ++j)
            single(i, j);
}

} // namespace

void accumulate(DvMatrix& C, const DvMatrix& A, const DvMatrix& B, bool transB, const double* scale)
{
    if (C.rows == 0 || C.cols == 0 || A.cols == 0)
        return;
    // Six-row tiles for large results; four rows where six would leave
    // much of the last tile empty.
    if (A.cols * C.cols <= 1024 && C.rows * C.cols <= 1024) {
        if (!transB) {
            runSmall(C, A, B, scale);
            return;
        }
        // B^T of a small product, copied once to the stack.
        double bt[1024];
        const DvSize K = A.cols, n = C.cols;
        for (DvSize l = 0; l < K; ++l)
            for (DvSize j = 0; j < n; ++j)
                bt[l * n + j] = B.data[j * B.stride + l];
        DvMatrix T;
        T.data = bt;
        T.rows = K;
        T.cols = n;
        T.stride = n;
        T.flags = 0;
        runSmall(C, A, T, scale);
        T.data = nullptr;
        T.rows = T.cols = T.stride = 0;
        return;
    }
    if (C.rows % 6 == 0 || (C.rows >= 48 && C.rows % 4 != 0))
        run<6>(C, A, B, transB, scale);
    else
        run<4>(C, A, B, transB, scale);
}

} // namespace gemm_detail
} // namespace davrel
