#!/bin/bash
# scripts/test.sh counts each stage's tests as passed, skipped and failed, apart: run over stand-ins
# for cmake and ctest (a ctest log with passed, skipped and failed tests), in a copy of the script
# inside a temporary folder, with and without a set-up that installed the tool of a skipped test.
set -uo pipefail
SCRIPT="$(cd "$(dirname "$0")/.." && pwd)/test.sh"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/repo/scripts" "$WORK/bin" "$WORK/markers"
cp "$SCRIPT" "$WORK/repo/scripts/test.sh"

cat >"$WORK/bin/cmake" <<'STUB'
#!/bin/sh
exit 0
STUB
cat >"$WORK/bin/ctest" <<'STUB'
#!/bin/bash
# -N -L LABEL: the tests of that label; otherwise a run whose log has every kind of outcome.
for a in "$@"; do
  if [ "$a" = -N ]; then
    case "$*" in *'^external$'*) echo "Test project /p"; echo "  Test  #3: Tool.NeedsItsTool" ;; esac
    exit 0
  fi
done
mkdir -p build/ci-release/Testing/Temporary
echo "4:Suite.Fails" >build/ci-release/Testing/Temporary/LastTestsFailed.log
printf '%s\n' \
  'Test project /p' \
  '      Start 1: Suite.Passes' \
  '1/5 Test #1: Suite.Passes .....................   Passed    0.01 sec' \
  '2/5 Test #2: Suite.SkipsAsRoot ................***Skipped   0.01 sec' \
  '3/5 Test #3: Tool.NeedsItsTool ................***Skipped   0.01 sec' \
  '4/5 Test #4: Suite.Fails ......................***Failed    0.01 sec' \
  'it went wrong' \
  '5/5 Test #5: Suite.AlsoPasses .................   Passed    0.01 sec' \
  '' \
  '80% tests passed, 1 tests failed out of 5' \
  '' \
  'Total Test time (real) =   0.05 sec' \
  '' \
  'The following tests did not run:' \
  $'\t  2 - Suite.SkipsAsRoot (Skipped)' \
  $'\t  3 - Tool.NeedsItsTool (Skipped)' \
  '' \
  'The following tests FAILED:' \
  $'\t  4 - Suite.Fails (Failed)' \
  'Errors while running CTest'
exit 8
STUB
chmod +x "$WORK/bin/cmake" "$WORK/bin/ctest"

failures=0
check() { # markers expected-stage-counts expected-total
  local markers="$1" stage="$2" total="$3" out status=0
  out="$(cd "$WORK/repo" && PATH="$WORK/bin:$PATH" SETUP_MARKERS="$markers" JOBS=1 \
         bash scripts/test.sh --quick --skip-setup 2>&1)" || status=$?
  if [ "$status" = 0 ]; then echo "a stage with a failed test exited 0"; failures=$((failures + 1)); fi
  if [ "$(echo "$out" | tail -n 1)" != "$total" ]; then
    echo "last line: $(echo "$out" | tail -n 1); expected: $total"; failures=$((failures + 1))
  fi
  if ! echo "$out" | grep -qF "stage ci-release: FAILED ($stage"; then
    echo "no stage line with ($stage:"; echo "$out" | grep '^stage' ; failures=$((failures + 1))
  fi
}
# No set-up markers: both skipped tests are skipped.
check "$WORK/none" "2 passed, 2 skipped, 1 failed" "total: 2 passed, 2 skipped, 1 failed"
# The set-up installed the tool of one: that one counts as failed.
echo external >"$WORK/markers/installed"
check "$WORK/markers" "2 passed, 1 skipped, 2 failed" "total: 2 passed, 1 skipped, 2 failed"
[ "$failures" = 0 ] && echo "counts are right"
exit $((failures != 0))
