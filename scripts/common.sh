# Shared by scripts/run and scripts/test: the Debian packages the project needs, and the build.
# Source it; do not run it.

QUORVAL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Building the shell and its tests.
QUORVAL_BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libglib2.0-dev libnotify-dev
  nlohmann-json3-dev libboost1.81-dev libcurl4-openssl-dev libbrotli-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
# Running it under a virtual display, and the real peers the tests talk to.
QUORVAL_RUN_PACKAGES=(
  xvfb xauth x11-utils x11-xserver-utils xdotool imagemagick python3 python3-xlib
  dbus dbus-x11 at-spi2-core libglib2.0-bin
)
QUORVAL_TEST_PACKAGES=(
  python3 python3-dbusmock python3-xlib python3-pyatspi minisign openssl curl brotli
)
# Making the Debian and RPM packages (scripts/package) and checking them.
QUORVAL_PACKAGE_PACKAGES=(
  dpkg-dev rpm file fakeroot lintian appstream desktop-file-utils
)

# Installs whichever of the given packages are missing (needs root, as on CI).
quorval_ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "[setup] installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures and builds into $1 with the extra cmake arguments that follow. QUORVAL_JOBS, when set, caps
# the parallel jobs (a machine shared with other builds).
quorval_build() {
  local dir="$1"
  shift
  cmake -S "$QUORVAL_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" --parallel "${QUORVAL_JOBS:-$(nproc)}"
}

# Prints a display number that no X server uses.
quorval_free_display() {
  local n=90
  while [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ]; do n=$((n + 1)); done
  echo "$n"
}
