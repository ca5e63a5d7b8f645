#!/bin/sh
# A one-hour take at 240 Hz (864,000 frames of the synthetic recording with
# fingers, props, markers and external channels) exported by korhost through
# every exporter: KORX, BVH, FBX (Skeleton and Nodes rigs, binary), xlsx and
# video, and the KORX file imported back. Each step is timed (wall, user and
# system time) and its peak RSS measured with /usr/bin/time; the same steps
# run at 1/4 and 1/2 of the frames, and the per-frame time of the full take
# over that of the shorter ones is printed (1.00 means time linear in the
# frames).
#
# Run by hand; it takes several minutes and needs several GB of disk for the
# files (the KORX file and one other at a time). The workbook export needs
# at its peak about 1.07 to 1.1 times the workbook in free disk (its parts
# are deflated as they are written, then copied into the package); it is left
# out when the disk lacks that room, or with NO_XLSX=1. At 240 Hz it writes
# some 500 frames a second: the longest step. The video (NO_VIDEO=1 leaves it out) is rendered at
# its default 24 frames a second. The import of the KORX file is left out
# when its memory, scaled from the shorter takes, would exceed half of the
# free memory.
#
#   bench/one_hour_take.sh [KORHOST [FRAMES [WORKDIR]]]
#
# KORHOST: the built korhost (default build/ci-release/bin/korhost);
# FRAMES: the frames of the full take (default 864000); WORKDIR: a folder for
# the files (default a new temporary folder, deleted at the end).
set -u

KORHOST=${1:-build/ci-release/bin/korhost}
FRAMES=${2:-864000}
RATE=240
if [ ! -x "$KORHOST" ]; then
    echo "no korhost at $KORHOST" >&2
    exit 1
fi
if [ ! -x /usr/bin/time ]; then
    echo "needs /usr/bin/time (package time)" >&2
    exit 1
fi
if [ $# -ge 3 ]; then
    WORK=$3
    mkdir -p "$WORK" || exit 1
    OWNED=0
else
    WORK=$(mktemp -d) || exit 1
    OWNED=1
fi
cleanup() {
    if [ "$OWNED" = 1 ]; then rm -rf "$WORK"; else rm -rf "$WORK"/take.* "$WORK"/step.* "$WORK"/results "$WORK"/settings "$WORK"/home; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

SETTINGS="$WORK/settings"
mkdir -p "$SETTINGS" "$WORK/home"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_CACHE_HOME="$WORK/home/.cache"
export QT_QPA_PLATFORM=offscreen
RESULTS="$WORK/results"
: >"$RESULTS"

free_bytes() { echo $(($(df -Pk "$WORK" | awk 'NR == 2 { print $4 }') * 1024)); }

# run LABEL FRAMES FILE COMMAND...: times one korhost run, records
# "LABEL FRAMES SECONDS PEAK_KB STATUS BYTES USER SYSTEM" with the size of
# FILE and the processor seconds in user and kernel mode, prints
# it and deletes FILE (unless KEEP=1).
run() {
    label=$1
    n=$2
    file=$3
    shift 3
    /usr/bin/time -f '%e %M %U %S' -o "$WORK/step.time" "$KORHOST" --settings "$SETTINGS" "$@" \
        >"$WORK/step.out" 2>"$WORK/step.err"
    status=$?
    set -- $(tail -n 1 "$WORK/step.time")
    bytes=0
    [ -f "$file" ] && bytes=$(stat -c %s "$file")
    echo "$label $n $1 $2 $status $bytes $3 $4" >>"$RESULTS"
    printf '%-14s %8d frames  %8.2f s (user %7.2f, sys %6.2f)  peak %6d MB  exit %d  %6d MB written\n' \
        "$label" "$n" "$1" "$3" "$4" $(($2 / 1024)) "$status" $((bytes / 1000000))
    if [ "$status" != 0 ]; then
        grep -v '^exporting frame' "$WORK/step.err" | tail -n 3 | sed 's/^/    /'
    fi
    [ "${KEEP:-0}" = 1 ] || rm -f "$file"
}

take() {
    n=$1
    src="synthetic:frames=$n,rate=$RATE,full=1"
    KEEP=1 run korx-export "$n" "$WORK/take.korx" export KorxExport --recording "$src" --out "$WORK/take.korx"
    run bvh "$n" "$WORK/take.bvh" export BvhOutput --recording "$src" --out "$WORK/take.bvh"
    run fbx-skeleton "$n" "$WORK/take.fbx" export FbxOutput --recording "$src" --out "$WORK/take.fbx" \
        --set exportFormat=binary --set outputPreset=1
    run fbx-nodes "$n" "$WORK/take.fbx" export FbxOutput --recording "$src" --out "$WORK/take.fbx" \
        --set exportFormat=binary --set outputPreset=0
    # The take's external channels (2 at 2000 Hz) hold more samples than a
    # sheet has rows: the workbook is refused.
    run xlsx-full "$n" "$WORK/take.xlsx" export SheetExport --recording "$src" --out "$WORK/take.xlsx"
    # Without the External Data sheet, if the disk has the room: the
    # workbook's size, scaled from a short export, and 10 % more.
    need=$((XLSX_BYTES_PER_FRAME * n * 110 / 100))
    if [ "${NO_XLSX:-0}" = 1 ]; then
        echo "xlsx-no-ext    $n frames: skipped (NO_XLSX=1)"
    elif [ "$need" -lt "$(free_bytes)" ]; then
        run xlsx-no-ext "$n" "$WORK/take.xlsx" export SheetExport --recording "$src" --out "$WORK/take.xlsx" \
            --set externalData=false
    else
        echo "xlsx-no-ext    $n frames: skipped, needs about $((need / 1000000)) MB of free disk"
    fi
    if [ "${NO_VIDEO:-0}" = 1 ]; then
        echo "video          $n frames: skipped (NO_VIDEO=1)"
    else
        run video "$n" "$WORK/take.mp4" export VideoExport --recording "$src" --out "$WORK/take.mp4"
    fi
    # Imported back: read and summarised by the importer plug-in, unless the
    # peak of the shorter take, scaled, exceeds half of the free memory.
    previous=$(awk '$1 == "korx-import" && $5 == 0 { n = $2; m = $4 } END { if (n) print int(m / n * '"$n"') }' "$RESULTS")
    available=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
    if [ -n "$previous" ] && [ "$previous" -gt $((available / 2)) ]; then
        echo "korx-import    $n frames: skipped, would need about $((previous / 1024)) MB of $((available / 1024)) MB free"
        rm -f "$WORK/take.korx"
        return
    fi
    run korx-import "$n" "$WORK/take.korx" import "$WORK/take.korx"
}

# The workbook's size per frame, from a short export.
"$KORHOST" --settings "$SETTINGS" export SheetExport --recording "synthetic:frames=2400,rate=$RATE,full=1" \
    --out "$WORK/take.pilot.xlsx" --set externalData=false >/dev/null 2>&1
XLSX_BYTES_PER_FRAME=$(($(stat -c %s "$WORK/take.pilot.xlsx" 2>/dev/null || echo 2400000) / 2400 + 1))
rm -f "$WORK/take.pilot.xlsx"

echo "korhost: $KORHOST; take: synthetic, $RATE Hz, full=1; work folder free: $(($(free_bytes) / 1000000000)) GB"
for n in $((FRAMES / 4)) $((FRAMES / 2)) "$FRAMES"; do
    take "$n"
done

echo
echo "per-frame time of the full take over that of 1/4 and 1/2 of it (1.00: linear), the same for its"
echo "system time, peak RSS per frame count (steps that finished at all three lengths):"
awk -v full="$FRAMES" '
    $5 == 0 { t[$1, $2] = $3; m[$1, $2] = $4; k2[$1, $2] = $8; if (!($1 in seen)) { seen[$1] = 1; order[++k] = $1 } }
    END {
        q = int(full / 4); h = int(full / 2)
        for (i = 1; i <= k; ++i) {
            s = order[i]
            if (!((s, full) in t) || !((s, q) in t) || !((s, h) in t)) continue
            r4 = t[s, q] > 0 ? (t[s, full] / full) / (t[s, q] / q) : 0
            r2 = t[s, h] > 0 ? (t[s, full] / full) / (t[s, h] / h) : 0
            s4 = k2[s, q] > 0 ? (k2[s, full] / full) / (k2[s, q] / q) : 0
            s2 = k2[s, h] > 0 ? (k2[s, full] / full) / (k2[s, h] / h) : 0
            printf "%-14s vs 1/4: %.2f  vs 1/2: %.2f   sys vs 1/4: %.2f  vs 1/2: %.2f   peak %d / %d / %d MB\n",
                   s, r4, r2, s4, s2, m[s, q] / 1024, m[s, h] / 1024, m[s, full] / 1024
        }
    }' "$RESULTS"
