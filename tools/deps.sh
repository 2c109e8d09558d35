#!/usr/bin/env bash
# Installs what building and testing Zuv needs on Debian 12: the apt packages that are missing, then the
# interface's npm packages from the committed lockfile. Safe to run again; does nothing when all is there.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git clang-format
  libboost1.81-dev libboost-filesystem1.81-dev libboost-url1.81-dev
  nlohmann-json3-dev libsqlite3-dev libsqlitecpp-dev libcurl4-openssl-dev libzip-dev libsecret-1-dev libsodium-dev
  libbrotli-dev libssl-dev libspdlog-dev libfftw3-dev libicu-dev libgtest-dev libgmock-dev libbenchmark-dev sqlite3
  ffmpeg pci.ids libgtk-3-dev libwebkit2gtk-4.1-dev
  gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  xvfb xauth openbox x11-utils xdotool imagemagick chromium nodejs npm time
  # the window tests run the program with a decimal-comma number locale made by localedef
  locales
  dbus dbus-x11 gnome-keyring libsecret-tools
  # motion graphics: texts in scripts the bundled fonts lack fall back to a system font that has them
  fonts-noto-cjk fonts-noto-color-emoji fonts-dejavu-core
  # the stand-in platform server (tools/platform_server.py) and the end-to-end suite's fake browser
  python3
  # bench/analysis_compare.sh only: other beat trackers to compare with, and MIDI rendering for its music
  aubio-tools bpm-tools fluidsynth fluid-soundfont-gm
  # bench/export_bench.mjs only: MLT's melt renders the same cut list beside the export
  melt
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # node/npm may come from elsewhere than Debian's packages; a working one is enough
    case "$p" in
      nodejs) command -v node >/dev/null && continue ;;
      npm) command -v npm >/dev/null && continue ;;
    esac
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The interface's and the end-to-end suite's packages, and the bench's (essentia.js, a beat tracker the
# rhythm comparison runs beside the analysis), exactly as locked.
for dir in interface e2e bench; do
  cd "$here/$dir"
  stamp=node_modules/.zuv-lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
    npm ci --no-audit --no-fund --loglevel=error
    cp package-lock.json "$stamp"
  fi
done
