#!/bin/bash
# Builds everything and runs every test four ways:
#   1. a normal build (warnings are errors) and the whole CTest suite,
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build and the suite again,
#   3. a ThreadSanitizer build of the thread-aware code and its tests,
#   4. a clang libFuzzer build of the readers, each target run briefly over its seed corpus.
# Each build is a preset of CMakePresets.json (ci-release, ci-asan, ci-tsan, ci-fuzz) in build/<preset>:
# `cmake --preset ci-asan && cmake --build --preset ci-asan && ctest --preset ci-asan` runs one by hand.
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

# Configures and builds one preset; its logs go beside its build folder.
build_preset() {
  local preset="$1" dir="$ROOT/build/$1"
  echo "=== configure $preset"
  cmake --preset "$preset" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  echo "=== build $preset"
  cmake --build --preset "$preset" -j "$JOBS" >"$dir.build.log" 2>&1 || { tail -n 200 "$dir.build.log"; return 1; }
}

run_suite() {
  local preset="$1" dir="$ROOT/build/$1"
  build_preset "$preset" || return 1
  echo "=== test $preset"
  local status=0
  ctest --preset "$preset" -j "$JOBS" 2>&1 | tee "$dir.ctest.log" || status=$?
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

run_suite ci-release
if [ "$QUICK" = 1 ]; then
  summary
  exit 0
fi
# The sanitizer options, and the exclusion of tests of outside tools (label
# external), are in the presets.
run_suite ci-asan

# The thread-aware code (locks, threads, journal, clock synchronisation, the video encoder's worker) once
# more under ThreadSanitizer.
run_suite ci-tsan

FUZZDIR="$ROOT/build/ci-fuzz"
build_preset ci-fuzz || exit 1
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
