// How much longer than on a quiet machine a test's wait, or a time-out it
// sets to see a stall, may take: the sanitizers run several times slower,
// and a loaded machine slower again.
#pragma once

namespace uikit_test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kGuardScale = 10;
#else
constexpr int kGuardScale = 3;
#endif

} // namespace uikit_test
