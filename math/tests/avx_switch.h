// A fixture for tests that run twice: with the AVX forms of the kernels and
// with the SSE2 ones (the parameter says which).
#pragma once

#include <gtest/gtest.h>

#include "davrel_cpu.h"

namespace math_test {

class AvxSwitch : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { davrel::detail::vectorKernelsUseAvx(GetParam()); }
    void TearDown() override { davrel::detail::vectorKernelsUseAvx(true); }
};

} // namespace math_test
