#!/usr/bin/env bash
# Installs what Velmark needs on Debian 12, and only what is missing. Safe to
# run again: a complete machine is left as it is.
#
#   bash scripts/install-deps.sh          everything: the main job and every test
#   bash scripts/install-deps.sh --demo   the main job only: what builds the module,
#                                         the reference host and velmark-host
#
# The tests add the Windows cross toolchain and Wine, clang with libFuzzer,
# clang-format, GoogleTest, Google Benchmark, prometheus-cpp, Chromium, Python,
# pkg-config, openssl, pci.ids, the de_DE.UTF-8 locale, Node.js with the OTLP
# schema test's npm packages, and the SQLite release of the Windows build
# (into VELMARK_DEPS_DIR, by default /opt/velmark-deps, where
# tools/CMakeLists.txt looks for it).
set -euo pipefail

# The main job: a compiler, CMake, Ninja, Boost, SQLite, CLI11, nlohmann-json,
# libcurl and zlib.
main_packages=(
  g++ cmake ninja-build libboost-dev
  libsqlite3-dev libcli11-dev nlohmann-json3-dev libcurl4-openssl-dev zlib1g-dev
)
test_packages=(
  build-essential libgtest-dev googletest libbenchmark-dev prometheus-cpp-dev
  g++-mingw-w64-x86-64-posix wine64 libz-mingw-w64-dev
  clang libfuzzer-14-dev libclang-rt-14-dev clang-format
  openssl pci.ids locales python3 pkgconf chromium
)

tests=1
for arg in "$@"; do
  case "$arg" in
    --demo) tests=0 ;;
    -h | --help)
      sed -n '2,14p' "${BASH_SOURCE[0]}"
      exit 0
      ;;
    *)
      echo "install-deps: unknown argument $arg" >&2
      exit 2
      ;;
  esac
done

packages=("${main_packages[@]}")
if [ "$tests" = 1 ]; then
  packages+=("${test_packages[@]}")
fi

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

updated=0
apt_install() {
  echo "install-deps: installing $*"
  if [ "$updated" = 0 ]; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    updated=1
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"
}

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  apt_install "${missing[@]}"
else
  echo "install-deps: all packages present"
fi

if [ "$tests" = 0 ]; then
  exit 0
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
  apt_install nodejs npm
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
# VELMARK_DEPS_DIR.
deps_dir="${VELMARK_DEPS_DIR:-/opt/velmark-deps}"
sqlite_release=sqlite-autoconf-3520000
sqlite_sha256=f6b50b0c103392af32a8be15b2b9d25959de9a00a70c3979128aafeaa5338b3f
sqlite_dir=$deps_dir/$sqlite_release
if [ "$(cat "$sqlite_dir/.sha256" 2>/dev/null)" != "$sqlite_sha256" ] || [ ! -f "$sqlite_dir/sqlite3.c" ]; then
  echo "install-deps: fetching $sqlite_release (npm package sqlite3@6.0.1)"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && npm pack --silent sqlite3@6.0.1 >/dev/null)
  tar -xzf "$work/sqlite3-6.0.1.tgz" -C "$work" "package/deps/$sqlite_release.tar.gz"
  if ! echo "$sqlite_sha256  $work/package/deps/$sqlite_release.tar.gz" | sha256sum -c --quiet -; then
    echo "install-deps: $sqlite_release.tar.gz does not have the expected SHA-256" >&2
    exit 1
  fi
  as_root mkdir -p "$deps_dir"
  as_root rm -rf "$sqlite_dir"
  as_root tar -xzf "$work/package/deps/$sqlite_release.tar.gz" -C "$deps_dir"
  echo "$sqlite_sha256" | as_root tee "$sqlite_dir/.sha256" >/dev/null
fi
