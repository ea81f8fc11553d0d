#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build make
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 mingw-w64-tools
  googletest
  wine wine64 wine32:i386
  xvfb x11-utils fonts-wqy-microhei locales
  imagemagick
  libasio-dev libboost-dev nlohmann-json3-dev libssl-dev g++ clang libclang-rt-14-dev
  nsis zip unzip python3
  mmdebstrap debhelper lintian dpkg-dev openssl
  chromium chromium-driver python3-selenium poppler-utils strace
  postgresql-15 libpq-dev
)

# npm fetches axe-core for the browser tests; Debian's where none is on PATH.
command -v npm >/dev/null || packages+=(npm)

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: run as root (it calls apt-get)" >&2
  exit 1
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# PostgreSQL is for the central record's tests, which run private clusters
# of their own (scripts/pg-test-cluster.sh): the package must not create and
# start the system's cluster. postgresql-common reads this before it would.
mkdir -p /etc/postgresql-common
if ! grep -qE '^[[:space:]]*create_main_cluster[[:space:]]*=[[:space:]]*false' \
    /etc/postgresql-common/createcluster.conf 2>/dev/null; then
  echo 'create_main_cluster = false' >> /etc/postgresql-common/createcluster.conf
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
elif [ -n "${need_update:-}" ]; then
  apt-get update -q
fi

# Wine picks its ANSI code page from the locale: zh_CN.UTF-8 gives 936 (GBK).
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
  sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen
fi

# The 32-bit client's tests need Wine's 32-bit loader: natively, or through
# emulation where the kernel refuses 32-bit programs.
bash "$(dirname "$0")/enable-i386-emulation.sh"

# axe-core for the board's browser tests, from the npm registry, pinned and checked.
bash "$(dirname "$0")/fetch-axe-core.sh"
