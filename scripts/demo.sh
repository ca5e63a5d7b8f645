#!/bin/bash
# The main job: builds the project, lets the stand-in host make a recording,
# exports it through every plug-in of the build, inspects the files with
# korinfo, imports the KORX file back and says where the files are.
# Usage: scripts/demo.sh [--skip-setup] [OUTPUT_DIR]
# Environment: JOBS (parallel build jobs, default nproc).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
SKIP_SETUP=0
OUT=""
for arg in "$@"; do
  case "$arg" in
    --skip-setup) SKIP_SETUP=1 ;;
    *) OUT="$arg" ;;
  esac
done
if [ "$SKIP_SETUP" = 0 ] && [ "$(id -u)" = 0 ]; then
  sh scripts/setup-debian.sh
fi
OUT="${OUT:-$ROOT/out/demo}"
JOBS="${JOBS:-$(nproc)}"
BUILD="$ROOT/build/demo"
mkdir -p "$OUT" "$ROOT/build"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR="$(mktemp -d)"
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

echo "=== building (this takes a few minutes the first time)"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDAVREL_BUILD_TESTS=OFF >"$BUILD.configure.log" 2>&1 \
  || { cat "$BUILD.configure.log"; exit 1; }
cmake --build "$BUILD" -j "$JOBS" >"$BUILD.build.log" 2>&1 || { tail -n 100 "$BUILD.build.log"; exit 1; }
BIN="$BUILD/bin"

KORHOST="$BIN/korhost"
KORINFO="$BIN/korinfo"
RECORDING="synthetic:full=1"
KORX_ALL=()
PLUGINS=""

if [ -x "$KORHOST" ]; then
  echo "=== plug-ins the host finds (their settings: $OUT/plugins.json)"
  "$KORHOST" list >"$OUT/plugins.json" 2>/dev/null
  PLUGINS="$(python3 -c 'import json, sys
for p in sorted({p["IID"] for p in json.load(open(sys.argv[1]))["plugins"] if "IID" in p}): print(p)' "$OUT/plugins.json")"
  echo "$PLUGINS"
  # Every data kind of the KORX format switched on: each of the writer's
  # "include..." settings, as the host lists them.
  while read -r key; do
    KORX_ALL+=(--set "$key=true")
  done < <(python3 -c 'import json, sys
for p in json.load(open(sys.argv[1]))["plugins"]:
    if p.get("IID") == "KorxExport":
        for s in p.get("settings", []):
            if s["key"].startswith("include") and isinstance(s["default"], bool): print(s["key"])' "$OUT/plugins.json")
  echo "=== exporting the synthetic recording through every exporter"
  for plugin in KorxExport BvhOutput FbxOutput SheetExport VideoExport; do
    case "$plugin" in
      KorxExport) ext=korx ;; BvhOutput) ext=bvh ;; FbxOutput) ext=fbx ;; SheetExport) ext=xlsx ;; VideoExport) ext=mp4 ;;
    esac
    if grep -qx "$plugin" <<<"$PLUGINS"; then
      extra=()
      [ "$plugin" = KorxExport ] && extra=("${KORX_ALL[@]}")
      "$KORHOST" export "$plugin" --recording "$RECORDING" --out "$OUT/demo.$ext" "${extra[@]}"
    fi
  done
fi

if [ -x "$KORINFO" ] && [ -f "$OUT/demo.korx" ]; then
  echo "=== korinfo on the KORX file"
  "$KORINFO" "$OUT/demo.korx" || true
fi

if [ -x "$KORHOST" ] && [ -f "$OUT/demo.korx" ] && grep -qx KorxImport <<<"$PLUGINS"; then
  echo "=== importing the KORX file back"
  "$KORHOST" import "$OUT/demo.korx"
  # (korhost notes that a KORX file keeps no ergonomic or finger joint
  # angles, which the synthetic recording has.)
  "$KORHOST" export KorxExport --recording "$OUT/demo.korx" --out "$OUT/demo-reexported.korx" "${KORX_ALL[@]}"
  if [ -x "$KORINFO" ]; then "$KORINFO" "$OUT/demo-reexported.korx"; fi
fi

echo "=== done: the files are in $OUT"
ls -l "$OUT"
