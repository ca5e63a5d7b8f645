#!/bin/sh
# Installs every Debian 12 package the build, the tests, the benchmarks and the
# fuzz targets need. Run as root on a fresh machine; safe to run again.
set -eu
export DEBIAN_FRONTEND=noninteractive
PACKAGES="
  build-essential g++ cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-multimedia-dev
  libqt6svg6 libqt6opengl6-dev libgl-dev libglx-dev
  qt6-qpa-plugins
  libeigen3-dev nlohmann-json3-dev libboost-dev
  zlib1g-dev libminizip-dev libexpat1-dev
  libxml2-utils python3 python3-numpy python3-scipy
  locales tzdata binutils
  libassimp-dev assimp-utils blender
  python3-openpyxl libreoffice-calc-nogui libxlsxwriter-dev unzip locales-all
  libavformat-dev libavcodec-dev libavutil-dev ffmpeg
  libqt6network6
  openssl libssl-dev
  liblapack-dev libopenblas-dev libopenblas0-serial
  libltc-dev pulseaudio pulseaudio-utils
  libqt6multimedia6
  libargon2-dev argon2 libudev1
  fonts-dejavu-core
  curl time strace
"
# Two runs of the test command at once (two clones on one machine) would meet
# at apt's locks, which apt-get update does not wait for: our own runs take
# turns, and apt-get waits for any other holder of the package lock.
if [ -z "${SETUP_LOCKED:-}" ] && command -v flock >/dev/null 2>&1; then
  SETUP_LOCKED=1 exec flock /run/lock/davrel-setup-debian.lock sh "$0" "$@"
fi
APT_WAIT="-o DPkg::Lock::Timeout=1800"
if [ "${SETUP_SKIP_UPDATE:-0}" != 1 ]; then
  tries=0
  until apt-get $APT_WAIT update -qq; do
    tries=$((tries + 1))
    [ "$tries" -lt 30 ] || exit 1
    echo "setup-debian: apt-get update failed (another apt may hold its lock); trying again" >&2
    sleep 10
  done
fi
# shellcheck disable=SC2086
apt-get $APT_WAIT install -y -qq --no-install-recommends $PACKAGES
# The uploader's test against @tus/server (uikit/tests/tus) needs Node 18.19
# or later with npm: Debian 12's nodejs and npm, installed here unless a
# suitable node and npm are on PATH already (a newer node is left alone). The
# build installs the server's npm modules into its build folder with `npm ci`
# from uikit/tests/tus/package-lock.json. When this script installed them it
# says so in $SETUP_MARKERS/installed (a tool a line): the test command then
# counts a skipped test of the tool's label (here `node`) as a failure.
SETUP_MARKERS="${SETUP_MARKERS:-/var/lib/davrel-setup}"
node_ok() {
  command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 &&
    node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 18 || (a === 18 && b >= 19) ? 0 : 1)'
}
if ! node_ok; then
  if command -v node >/dev/null 2>&1 && ! dpkg-query -W -f '${Status}' nodejs 2>/dev/null | grep -q 'ok installed'; then
    echo "setup-debian: node $(node --version) on PATH is not Debian's and is older than 18.19 (or has no npm): the @tus/server test will be skipped" >&2
  else
    apt-get $APT_WAIT install -y -qq --no-install-recommends nodejs npm
    if node_ok; then
      mkdir -p "$SETUP_MARKERS"
      touch "$SETUP_MARKERS/installed"
      grep -qx node "$SETUP_MARKERS/installed" || echo node >>"$SETUP_MARKERS/installed"
    else
      echo "setup-debian: Debian's nodejs is older than 18.19: the @tus/server test will be skipped" >&2
    fi
  fi
fi
