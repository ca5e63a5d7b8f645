#!/bin/bash
# The main job (scripts/demo.sh) over the programs of this build, as a person
# sees it: a copy of the script in a tree of its own, whose build step is a
# stand-in cmake that puts the built korhost and korinfo in place and keeps
# the job count it was given. Each export is reported once, nothing looks
# for a file that nothing makes, the re-export's note comes once and
# plainly, and JOBS reaches the build.
# Usage: demo_script.sh SOURCE_DIR BIN_DIR
set -euo pipefail
SRC="$1"
BIN="$2"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/root/scripts" "$WORK/tools" "$WORK/home"
cp "$SRC/scripts/demo.sh" "$WORK/root/scripts/demo.sh"
cat >"$WORK/tools/cmake" <<STANDIN
#!/bin/bash
if [ "\$1" = --build ]; then
  printf '%s\n' "\$*" >"$WORK/build-arguments"
  mkdir -p "\$2/bin"
  ln -sf "$BIN/korhost" "\$2/bin/korhost"
  ln -sf "$BIN/korinfo" "\$2/bin/korinfo"
fi
STANDIN
chmod +x "$WORK/tools/cmake"
OUT="$WORK/out"
status=0
JOBS=3 HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" PATH="$WORK/tools:$PATH" \
  bash "$WORK/root/scripts/demo.sh" --skip-setup "$OUT" >"$WORK/said" 2>&1 || status=$?
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
[ "$status" = 0 ] || fail "the demo ended with status $status"
grep -q -- "-j 3\$" "$WORK/build-arguments" 2>/dev/null || fail "JOBS=3 did not reach the build: $(cat "$WORK/build-arguments" 2>/dev/null)"
# Every export of a plug-in the host found, reported once.
listed="$(python3 -c 'import json, sys
print(" ".join(sorted(p["IID"] for p in json.load(open(sys.argv[1]))["plugins"] if "IID" in p)))' "$OUT/plugins.json")"
for pair in KorxExport:korx BvhOutput:bvh FbxOutput:fbx SheetExport:xlsx VideoExport:mp4; do
  plugin="${pair%%:*}"
  ext="${pair##*:}"
  case " $listed " in *" $plugin "*) ;; *) continue ;; esac
  n="$(grep -c -F -x "exported frames 0 to 599 through $plugin to $OUT/demo.$ext" "$WORK/said" || true)"
  [ "$n" = 1 ] || fail "the export to demo.$ext is reported $n times"
done
if grep -q '^wrote ' "$WORK/said"; then fail "an export is reported twice (\"wrote ...\")"; fi
if grep -q -E 'demo\.kor([^x]|$)' "$WORK/said" "$WORK/root/scripts/demo.sh"; then
  fail "the demo looks for a demo.kor that nothing makes"
fi
case " $listed " in
  *" KorxImport "*)
    note="korhost: note: a KORX file keeps no ergonomic or finger joint angles, so an export from one leaves those columns empty"
    [ "$(grep -c -F 'note:' "$WORK/said" || true)" = 1 ] || fail "not one note"
    grep -q -F -x "$note" "$WORK/said" || fail "the re-export's note is not the plain one"
    ;;
esac
if [ "$failed" != 0 ]; then
  echo "--- what the demo said"
  cat "$WORK/said"
  exit 1
fi
echo "the demo said each thing once"
