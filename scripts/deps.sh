#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# but only those that are missing (needs root when something is missing).
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev
      qt6-translations-l10n libjpeg62-turbo-dev libjpeg-turbo-progs libexiv2-dev libimage-exiftool-perl icc-profiles-free
      libgtest-dev libgmock-dev googletest
      libbenchmark-dev jpegoptim time xvfb xauth x11-apps imagemagick xdotool valgrind clang libclang-rt-14-dev python3
      python3-numpy libjxl-devtools guetzli plasma-workspace-wallpapers
      desktop-file-utils appstream dpkg-dev file groff-base)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
