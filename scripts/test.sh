#!/bin/bash
# Builds everything and runs every test four ways:
#   1. a normal build (warnings are errors) and the whole CTest suite,
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build and the suite again,
#   3. a ThreadSanitizer build of the thread-aware code and its tests,
#   4. a clang libFuzzer build of the readers, each target run briefly over its seed corpus.
# Usage: scripts/test.sh [--skip-setup] [--quick]   (--quick: step 1 only)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
SKIP_SETUP=0
QUICK=0
for arg in "$@"; do
  case "$arg" in
    --skip-setup) SKIP_SETUP=1 ;;
    --quick) QUICK=1 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done
if [ "$SKIP_SETUP" = 0 ] && [ "$(id -u)" = 0 ]; then
  sh scripts/setup-debian.sh
fi
JOBS="$(nproc)"
mkdir -p "$ROOT/build"
FUZZ_SECONDS="${FUZZ_SECONDS:-20}"

# Tests touch QSettings and QStandardPaths: give them a private home.
TESTHOME="$(mktemp -d)"
trap 'rm -rf "$TESTHOME"' EXIT
export HOME="$TESTHOME/home" XDG_CONFIG_HOME="$TESTHOME/config" XDG_DATA_HOME="$TESTHOME/data" \
       XDG_CACHE_HOME="$TESTHOME/cache" XDG_RUNTIME_DIR="$TESTHOME/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen QT_MEDIA_BACKEND=ffmpeg

run_suite() {
  local dir="$1"; shift
  echo "=== configure $dir $*"
  cmake -S "$ROOT" -B "$dir" -G Ninja -DDAVREL_WERROR=ON "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  echo "=== build $dir"
  cmake --build "$dir" -j "$JOBS" >"$dir.build.log" 2>&1 || { tail -n 200 "$dir.build.log"; return 1; }
  echo "=== test $dir"
  local status=0
  ctest --test-dir "$dir" -j "$JOBS" --output-on-failure --timeout 600 2>&1 | tee "$dir.ctest.log" || status=$?
  # "NN% tests passed, F tests failed out of T"
  local line total failed
  line="$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$dir.ctest.log" | tail -n 1 || true)"
  total="$(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/')"
  failed="$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed.*/\1/')"
  if [ -n "$line" ]; then
    ALL_PASSED=$((ALL_PASSED + total - failed)); ALL_FAILED=$((ALL_FAILED + failed))
  fi
  return "$status"
}
ALL_PASSED=0
ALL_FAILED=0
summary() { echo "total: $ALL_PASSED passed, $ALL_FAILED failed"; }

run_suite "$ROOT/build/ci-release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "$QUICK" = 1 ]; then
  summary
  exit 0
fi
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$ROOT/build/ci-asan" -DCMAKE_BUILD_TYPE=Debug -DDAVREL_SANITIZE=ON -DDAVREL_BUILD_BENCH=OFF

# The thread-aware code (locks, threads, journal, clock synchronisation, libuikit's file transfer) once
# more under ThreadSanitizer; the uikit tests carry their own suppressions for Qt's uninstrumented frames.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_suite "$ROOT/build/ci-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDAVREL_TSAN=ON -DDAVREL_BUILD_BENCH=OFF

echo "=== fuzz build"
FUZZDIR="$ROOT/build/ci-fuzz"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$FUZZDIR" -G Ninja -DDAVREL_WERROR=ON -DDAVREL_FUZZ=ON \
  -DDAVREL_FUZZ_ONLY=ON -DDAVREL_BUILD_TESTS=OFF -DDAVREL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >"$FUZZDIR.configure.log" 2>&1 || { cat "$FUZZDIR.configure.log"; exit 1; }
cmake --build "$FUZZDIR" -j "$JOBS" >"$FUZZDIR.build.log" 2>&1 || { tail -n 200 "$FUZZDIR.build.log"; exit 1; }
fuzz_pass=0; fuzz_fail=0
for bin in "$FUZZDIR"/bin/fuzz_*; do
  [ -x "$bin" ] || continue
  name="$(basename "$bin")"; name="${name#fuzz_}"
  corpus="$(mktemp -d)"
  if [ -d "$ROOT/fuzz/corpus/$name" ]; then cp -r "$ROOT/fuzz/corpus/$name/." "$corpus/"; fi
  echo "--- fuzz $name for ${FUZZ_SECONDS}s"
  if "$bin" -max_total_time="$FUZZ_SECONDS" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="$FUZZDIR/$name-" "$corpus" >"$FUZZDIR/$name.log" 2>&1; then
    fuzz_pass=$((fuzz_pass + 1)); tail -n 1 "$FUZZDIR/$name.log"
  else
    fuzz_fail=$((fuzz_fail + 1)); tail -n 60 "$FUZZDIR/$name.log"
  fi
  rm -rf "$corpus"
done
echo "fuzz targets: $fuzz_pass ran clean, $fuzz_fail found a fault"
ALL_PASSED=$((ALL_PASSED + fuzz_pass)); ALL_FAILED=$((ALL_FAILED + fuzz_fail))
summary
[ "$fuzz_fail" = 0 ]
