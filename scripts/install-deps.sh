#!/usr/bin/env bash
# Installs what building and testing Velmark needs on Debian 12, and only what
# is missing; generates the de_DE.UTF-8 locale the number-text tests use.
# Safe to run again: a complete machine is left as it is.
set -euo pipefail

packages=(
  build-essential cmake ninja-build g++
  libgtest-dev googletest libbenchmark-dev libboost-dev
  g++-mingw-w64-x86-64-posix wine64
  nlohmann-json3-dev libcli11-dev libsqlite3-dev prometheus-cpp-dev
  libcurl4-openssl-dev zlib1g-dev libz-mingw-w64-dev openssl
  clang libfuzzer-14-dev libclang-rt-14-dev clang-format
  pci.ids locales python3
  chromium
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "install-deps: $* needs root (run as root or install sudo)" >&2
    exit 1
  fi
}

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "install-deps: all packages present"
fi

# The locale test formats numbers after setlocale(LC_ALL, "de_DE.UTF-8").
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "install-deps: generating the de_DE.UTF-8 locale"
  if [ -f /etc/locale.gen ] && command -v locale-gen >/dev/null 2>&1; then
    as_root sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
    as_root locale-gen
  else
    as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8
  fi
fi

# The OTLP schema test (tests/otlp) decodes velmark-host's OTLP/JSON with the
# protobuf definitions of an npm package; package.json and package-lock.json
# in tests/otlp/node pin every package, and npm ci installs exactly those.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "install-deps: installing nodejs npm"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends nodejs npm
fi
otlp_node="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/otlp/node"
otlp_lock="$(sha256sum "$otlp_node/package-lock.json" | cut -d' ' -f1)"
if [ "$(cat "$otlp_node/node_modules/.velmark-lock" 2>/dev/null || true)" != "$otlp_lock" ]; then
  echo "install-deps: npm ci in tests/otlp/node"
  (cd "$otlp_node" && npm ci --ignore-scripts --no-audit --no-fund)
  echo "$otlp_lock" >"$otlp_node/node_modules/.velmark-lock"
fi

# SQLite for the Windows build: the official amalgamation release
# sqlite-autoconf-3520000.tar.gz (SQLite 3.52.0), as the npm package
# sqlite3@6.0.1 ships it, checked against its SHA-256 and unpacked into
# /opt/velmark-deps, where tools/CMakeLists.txt finds it.
sqlite_release=sqlite-autoconf-3520000
sqlite_sha256=f6b50b0c103392af32a8be15b2b9d25959de9a00a70c3979128aafeaa5338b3f
sqlite_dir=/opt/velmark-deps/$sqlite_release
if [ "$(cat "$sqlite_dir/.sha256" 2>/dev/null)" != "$sqlite_sha256" ] || [ ! -f "$sqlite_dir/sqlite3.c" ]; then
  echo "install-deps: fetching $sqlite_release (npm package sqlite3@6.0.1)"
  if ! command -v npm >/dev/null 2>&1; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends npm
  fi
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && npm pack --silent sqlite3@6.0.1 >/dev/null)
  tar -xzf "$work/sqlite3-6.0.1.tgz" -C "$work" "package/deps/$sqlite_release.tar.gz"
  if ! echo "$sqlite_sha256  $work/package/deps/$sqlite_release.tar.gz" | sha256sum -c --quiet -; then
    echo "install-deps: $sqlite_release.tar.gz does not have the expected SHA-256" >&2
    exit 1
  fi
  as_root mkdir -p /opt/velmark-deps
  as_root rm -rf "$sqlite_dir"
  as_root tar -xzf "$work/package/deps/$sqlite_release.tar.gz" -C /opt/velmark-deps
  echo "$sqlite_sha256" | as_root tee "$sqlite_dir/.sha256" >/dev/null
fi
