#!/bin/sh
# Installs everything the build and the tests need on Debian 12 (bookworm); with --install-only
# just what the install needs. Safe to run again; asks nothing. Runs as root, or through sudo when
# started by another user.
set -eu

if [ "$(id -u)" -eq 0 ]; then
  SUDO=
else
  SUDO=sudo
fi
export DEBIAN_FRONTEND=noninteractive

# --install-only: just what `scripts/install-linux.sh PREFIX` and `vantrel setup` need (the release
# build and certutil), without the tests' cross compilers, Wine and browsers.
if [ "${1:-}" = "--install-only" ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q ca-certificates cmake ninja-build g++ pkg-config libgumbo-dev libssl-dev \
    zlib1g-dev libboost1.81-dev libbrotli-dev libnss3-tools
  echo "setup-debian.sh: done (what the install needs)"
  exit 0
fi

# wine32 is an i386 package.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi

$SUDO apt-get update -q
$SUDO apt-get install -y -q \
  ca-certificates \
  cmake \
  ninja-build \
  make \
  pkg-config \
  python3 \
  g++ \
  clang \
  libclang-rt-14-dev \
  g++-mingw-w64-i686 \
  gcc-mingw-w64-i686-posix \
  g++-mingw-w64-i686-posix \
  binutils-mingw-w64-i686 \
  wine \
  wine32:i386 \
  libgtest-dev \
  libgmock-dev \
  googletest \
  libbenchmark-dev \
  libgif-dev \
  libpsl-dev \
  publicsuffix \
  libssl-dev \
  zlib1g-dev \
  libboost1.81-dev \
  libbrotli-dev \
  wrk \
  libnss3-tools \
  util-linux \
  chromium

# The win32 build needs the -posix thread variant of the cross compiler (std::thread, std::mutex).
for tool in i686-w64-mingw32-gcc-posix i686-w64-mingw32-g++-posix; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "setup-debian.sh: $tool is missing after the install" >&2
    exit 1
  fi
done
echo "setup-debian.sh: done"
