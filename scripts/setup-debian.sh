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
  curl time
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
# The uploader's test against @tus/server needs Node 20.19 or later with npm,
# which Debian 12 does not package (its nodejs is 18, too old: do not install
# it over a newer one). The build installs the server's npm modules into its
# build folder with `npm ci` from uikit/tests/tus/package-lock.json; without
# a suitable node the test reports itself skipped.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' ||
    echo "setup-debian: node $(node --version) is older than 20.19: the @tus/server test will be skipped" >&2
else
  echo "setup-debian: no node and npm on PATH: the @tus/server test will be skipped" >&2
fi
