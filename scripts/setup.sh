#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config zip
  # packs the unity batches (cmake/unity-local-names.py)
  python3
  qt6-base-dev qt6-websockets-dev qt6-svg-dev qt6-multimedia-dev qcoro-qt6-dev
  # Formulas are typeset in a web view.
  qt6-webengine-dev
  libsqlite3-dev libgtest-dev libgmock-dev libbenchmark-dev
  qtkeychain-qt6-dev libsamplerate0-dev libicu-dev
  qt6-image-formats-plugins
  # page text of PDF materials
  qt6-pdf-dev
  libtesseract-dev tesseract-ocr-eng tesseract-ocr-chi-sim tesseract-ocr-chi-tra
  espeak-ng sox
  libxcb1-dev libxcb-xtest0-dev libxcb-keysyms1-dev libxcb-xinput-dev xvfb xterm
  # traces the real program's GUI thread in a turn: it must open no file there
  strace
  # window images of covered X11 windows
  libxcb-composite0-dev
  # window capture streams, driven by the windows' damage
  libxcb-damage0-dev
  # the program of a window that does not name its process (X-Resource client ids)
  libxcb-res0-dev
  # the interactive region screenshot tool
  maim
  clang libclang-rt-dev clang-format
  # the linker of every tree: it links the large test programs many times faster than GNU ld
  lld
  # accessibility of other programs, and the private buses its tests start
  libatspi2.0-dev libglib2.0-dev at-spi2-core dbus-daemon dbus-bin
  # The microphone tests record from a private audio server.
  pulseaudio pulseaudio-utils
  # The audio server's current default input is asked of it directly.
  libpulse-dev
  # The run command registers the program for ostrel:// addresses with xdg-mime.
  xdg-utils
  fonts-wqy-microhei  # a small CJK font: the Chinese interface draws its glyphs
  # a freedesktop icon theme: the icons of files by their type
  adwaita-icon-theme
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# npm fetches the speech runtime; a node installed from elsewhere brings its own.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  # Another package run (a new desktop's automatic updates) may hold the package manager.
  source "$(dirname "$0")/apt-lock.sh"
  apt_run $SUDO apt-get update -qq
  # sudo drops the caller's environment: the front end is set on the far side of it.
  apt_run $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The speech detector's runtime, header and model (pinned; fetched once into a cache folder).
bash "$(dirname "$0")/fetch-onnxruntime.sh"
# The formula typesetter (pinned; fetched once into the same cache folder).
bash "$(dirname "$0")/fetch-katex.sh"
