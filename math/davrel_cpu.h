// Which instruction set the kernels that have an AVX form run with.
#pragma once

namespace davrel {
namespace detail {

// True when the processor has AVX and the test hook below has not turned it
// off. The AVX kernels compute the same operations in the same order as the
// SSE2 ones (no fused multiply-add), so their results are the same bits.
bool avxKernels();

// Test hook: false makes every such kernel take its SSE2 form.
void vectorKernelsUseAvx(bool use);

} // namespace detail
} // namespace davrel
