#!/bin/bash
# Builds everything and runs every test four ways:
#   1. a normal build (warnings are errors) and the whole CTest suite,
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build and the suite again,
#   3. a ThreadSanitizer build of the thread-aware code, korhost and the plug-ins, and their tests,
#   4. a clang libFuzzer build of the readers, each target run briefly over its seed corpus.
# Each build is a preset of CMakePresets.json (ci-release, ci-asan, ci-tsan, ci-fuzz) in build/<preset>:
# `cmake --preset ci-asan && cmake --build --preset ci-asan && ctest --preset ci-asan` runs one by hand.
# Every stage runs even when an earlier one failed; each prints its result line, and the last line is
# `total: N passed, N skipped, N failed` (tests and fuzz targets; a test that reported itself skipped
# is counted apart, never as passed; a build that fails counts as one failure).
# The exit status is non-zero when any stage failed. A stage's line names its failed tests, and the end of
# each one's output is printed before the summary.
# Usage: scripts/test.sh [--skip-setup] [--quick]   (--quick: step 1 only)
# Environment: JOBS (parallel builds and tests, default nproc), FUZZ_SECONDS (per target, default 20).
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT" || exit 2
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
  sh scripts/setup-debian.sh || { echo "setup failed"; echo "total: 0 passed, 0 skipped, 1 failed"; exit 1; }
fi
JOBS="${JOBS:-$(nproc)}"
# Where scripts/setup-debian.sh notes the tools it installed.
SETUP_MARKERS="${SETUP_MARKERS:-/var/lib/davrel-setup}"
FUZZ_SECONDS="${FUZZ_SECONDS:-20}"
mkdir -p "$ROOT/build"

# Tests touch QSettings, QStandardPaths and the temporary folder: give them a private home and a
# private TMPDIR, removed at the end.
TESTHOME="$(mktemp -d)"
trap 'rm -rf "$TESTHOME"' EXIT
export HOME="$TESTHOME/home" XDG_CONFIG_HOME="$TESTHOME/config" XDG_DATA_HOME="$TESTHOME/data" \
       XDG_CACHE_HOME="$TESTHOME/cache" XDG_RUNTIME_DIR="$TESTHOME/runtime" TMPDIR="$TESTHOME/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Qt offscreen and FFmpeg as the media back end are every test's own environment, given by CMake
# (DAVREL_TEST_ENVIRONMENT); the fuzz targets make no application object and play no media.

ALL_PASSED=0
ALL_SKIPPED=0
ALL_FAILED=0
EXCERPTS="$TESTHOME/failures.txt"
: >"$EXCERPTS"
STAGES_FAILED=0
RESULTS=()

# Records one stage's outcome: name, passed, skipped, failed, ok (0/1), seconds, note.
record() {
  local name="$1" passed="$2" skipped="$3" failed="$4" ok="$5" seconds="$6" note="${7:-}"
  ALL_PASSED=$((ALL_PASSED + passed)); ALL_SKIPPED=$((ALL_SKIPPED + skipped)); ALL_FAILED=$((ALL_FAILED + failed))
  local verdict=passed
  if [ "$ok" != 0 ]; then verdict=FAILED; STAGES_FAILED=$((STAGES_FAILED + 1)); fi
  local line="stage $name: $verdict ($passed passed, $skipped skipped, $failed failed, ${seconds}s${note:+; $note})"
  RESULTS+=("$line")
  echo "$line"
}

# Configures and builds one preset; its logs go beside its build folder.
build_preset() {
  local preset="$1" dir="$ROOT/build/$1"
  echo "=== configure $preset"
  cmake --preset "$preset" >"$dir.configure.log" 2>&1 || { tail -n 100 "$dir.configure.log"; return 1; }
  echo "=== build $preset"
  cmake --build --preset "$preset" -j "$JOBS" >"$dir.build.log" 2>&1 || { tail -n 200 "$dir.build.log"; return 1; }
  # The benchmarks are built (never run) with the normal build, so that they keep building.
  if [ "$preset" = ci-release ] && grep -q '^build benchmarks:' "$dir/build.ninja"; then
    cmake --build --preset "$preset" -j "$JOBS" --target benchmarks >>"$dir.build.log" 2>&1 \
      || { tail -n 200 "$dir.build.log"; return 1; }
  fi
}

run_suite() {
  local preset="$1" dir="$ROOT/build/$1" start=$SECONDS
  if ! build_preset "$preset"; then
    record "$preset" 0 0 1 1 $((SECONDS - start)) "build failed, see build/$preset.build.log"
    return
  fi
  echo "=== test $preset"
  local status=0
  ctest --preset "$preset" -j "$JOBS" 2>&1 | tee "$dir.ctest.log" || status=$?
  # "NN% tests passed, F tests failed out of T"
  local line total=0 failed=0
  line="$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$dir.ctest.log" | tail -n 1 || true)"
  if [ -n "$line" ]; then
    total="$(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/')"
    failed="$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed.*/\1/')"
  fi
  if [ -z "$line" ] || [ "$total" = 0 ]; then
    # No test ran (or ctest itself failed): that is a failure of the stage.
    record "$preset" 0 0 1 1 $((SECONDS - start)) "no test result from ctest"
    return
  fi
  # ctest counts a skipped test among the passed ones; it names each under "The following tests
  # did not run:" as "NNN - Suite.Name (Skipped)".
  local skipped
  skipped="$(awk '/^The following tests did not run:/ { on = 1; next }
                  on && /^[ \t]+[0-9]+ - / { if ($0 ~ /\(Skipped\)[ \t]*$/) n++; next }
                  { on = 0 }
                  END { print n + 0 }' "$dir.ctest.log")"
  local ok=0 names="" required
  # A test of a tool that the set-up installed must not be skipped: each one that was counts as failed.
  required="$(skipped_required "$preset" "$dir.ctest.log")"
  if [ -n "$required" ]; then
    local late; late="$(echo "$required" | wc -l)"
    failed=$((failed + late)); skipped=$((skipped > late ? skipped - late : 0))
    echo "$required" | sed 's/^/skipped although the set-up installed its tool: /'
  fi
  if [ "$status" != 0 ] || [ "$failed" != 0 ]; then ok=1; fi
  if [ "$failed" != 0 ]; then
    # "1234:Suite.Name" a line each; the names go on the stage's line, the end of each one's output
    # into the excerpts printed before the summary.
    names="$( { sed -E 's/^[0-9]+://' "$dir/Testing/Temporary/LastTestsFailed.log" 2>/dev/null; \
                [ -z "$required" ] || echo "$required"; } \
             | awk 'NR <= 10 { printf "%s%s", (NR > 1 ? " " : ""), $0 } END { if (NR > 10) printf " and %d more", NR - 10 }')"
    failure_excerpts "$preset" "$dir.ctest.log" >>"$EXCERPTS"
  fi
  record "$preset" $((total - failed - skipped)) "$skipped" "$failed" "$ok" $((SECONDS - start)) \
    "${names:+failed: $names}"
}

# The tests of a ctest log that were skipped although they carry the label of a tool that
# scripts/setup-debian.sh installed (named a line each in $SETUP_MARKERS/installed), a name a line.
skipped_required() {
  local preset="$1" log="$2" tool
  [ -r "$SETUP_MARKERS/installed" ] || return 0
  while read -r tool; do
    [ -n "$tool" ] || continue
    # The tests of that label, then the skipped ones among them.
    ctest --preset "$preset" -N -L "^${tool}\$" 2>/dev/null | sed -nE 's/^ *Test +#[0-9]+: +//p' \
      | awk 'NR == FNR { label[$1] = 1; next }
             /\*\*\*Skipped|Skipped +[0-9.]+ sec$/ && match($0, /Test +#[0-9]+: [^ ]+/) {
               name = substr($0, RSTART, RLENGTH); sub(/^Test +#[0-9]+: /, "", name)
               if (name in label) print name
             }' - "$log"
  done <"$SETUP_MARKERS/installed"
}

# The last lines that each failed test of a ctest log printed, under the test's name.
failure_excerpts() {
  local preset="$1" log="$2"
  awk -v preset="$preset" '
    function flush() { if (name != "") { print "--- " preset ": " name " (" verdict ")"; s = (n > 40) ? n - 40 : 0; for (i = s + 1; i <= n; i++) print buf[i] } name = ""; n = 0 }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
      flush()
      if ($0 !~ /Passed +[0-9.]+ sec$/ && $0 !~ /Not Run|Skipped|Disabled/) {
        name = $0; sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", name); verdict = name
        sub(/ .*/, "", name); sub(/^[^ ]+ [. ]*/, "", verdict); sub(/ +[0-9.]+ sec$/, "", verdict)
      }
      next
    }
    /^ *Start +[0-9]+: / || /tests passed, [0-9]+ tests? failed out of/ { flush(); next }
    name != "" { buf[++n] = $0 }
    END { flush() }' "$log"
}

# Runs one fuzz target for FUZZ_SECONDS over a copy of its seed corpus; its log goes beside the build.
fuzz_one() {
  local bin="$1" fuzzdir="$2" name corpus status=0 maxlen=65536
  name="$(basename "$bin")"; name="${name#fuzz_}"
  # The KORX readers stream their value lines through buffers of their own:
  # their inputs reach lines far longer than 64 KB.
  case "$name" in korx_*) maxlen=1048576 ;; esac
  corpus="$(mktemp -d)"
  if [ -d "$ROOT/fuzz/corpus/$name" ]; then cp -r "$ROOT/fuzz/corpus/$name/." "$corpus/"; fi
  "$bin" -max_total_time="$FUZZ_SECONDS" -max_len="$maxlen" -rss_limit_mb=2048 -timeout=30 \
      -artifact_prefix="$fuzzdir/$name-" "$corpus" >"$fuzzdir/$name.log" 2>&1 || status=$?
  rm -rf "$corpus"
  return "$status"
}

run_fuzz() {
  local fuzzdir="$ROOT/build/ci-fuzz" start=$SECONDS
  if ! build_preset ci-fuzz; then
    record ci-fuzz 0 0 1 1 $((SECONDS - start)) "build failed, see build/ci-fuzz.build.log"
    return
  fi
  # A sanitizer report ends the target (UBSan's too: the build does not recover from it).
  export ASAN_OPTIONS="abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  local bins=() pids=() bin i pass=0 fail=0
  for bin in "$fuzzdir"/bin/fuzz_*; do
    [ -x "$bin" ] && bins+=("$bin")
  done
  echo "=== fuzz ${#bins[@]} targets for ${FUZZ_SECONDS}s each, $JOBS at a time"
  for ((i = 0; i < ${#bins[@]}; i += JOBS)); do
    pids=()
    for bin in "${bins[@]:i:JOBS}"; do
      fuzz_one "$bin" "$fuzzdir" & pids+=($!)
    done
    local k=0
    for bin in "${bins[@]:i:JOBS}"; do
      local name; name="$(basename "$bin")"; name="${name#fuzz_}"
      if wait "${pids[$k]}"; then
        pass=$((pass + 1)); echo "--- fuzz $name: clean ($(grep -E '^Done|#[0-9]+.*DONE' "$fuzzdir/$name.log" | tail -n 1))"
      else
        fail=$((fail + 1)); echo "--- fuzz $name: FOUND A FAULT"; tail -n 60 "$fuzzdir/$name.log"
      fi
      k=$((k + 1))
    done
  done
  if [ "${#bins[@]}" = 0 ]; then
    record ci-fuzz 0 0 1 1 $((SECONDS - start)) "no fuzz target built"
    return
  fi
  record ci-fuzz "$pass" 0 "$fail" $((fail != 0)) $((SECONDS - start)) "fuzz targets"
}

run_suite ci-release
if [ "$QUICK" = 0 ]; then
  # The sanitizer options, and the exclusion of tests of outside tools (label
  # external) from the ASan build, are in the presets.
  run_suite ci-asan
  # The thread-aware code (locks, threads, journal, clock synchronisation, the video encoder's worker,
  # libuikit's file transfer, update client and usage upload), korhost and every plug-in once more under
  # ThreadSanitizer. Its suppressions (cmake/tsan.supp, and those compiled into some tests) name only
  # what lies inside uninstrumented libraries; the canary tests (label tsan) fail if one hides our races.
  run_suite ci-tsan
  run_fuzz
fi

if [ -s "$EXCERPTS" ]; then
  echo "=== the end of each failed test's output"
  head -n 400 "$EXCERPTS"
fi
echo "=== summary"
for line in "${RESULTS[@]}"; do echo "$line"; done
echo "total: $ALL_PASSED passed, $ALL_SKIPPED skipped, $ALL_FAILED failed"
[ "$STAGES_FAILED" = 0 ]
