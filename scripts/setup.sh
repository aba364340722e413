#!/usr/bin/env bash
# Installs what the build needs (when missing), then configures and builds.
# Usage: scripts/setup.sh BUILD_DIR [cmake options...]
# DORVEL_BUILD_TARGETS="a b" builds only those targets (and what they need).
# The build's own progress is shown as it goes.
set -euo pipefail

packages=(cmake make g++ pkg-config qt6-base-dev libgl-dev libgtest-dev libgmock-dev libbenchmark-dev)
# The Debian package and its checks: cpack's dependency list, the desktop
# entry, the manual page.
packages+=(dpkg-dev file desktop-file-utils lintian groff-base man-db)
[ "${DORVEL_WITH_XVFB:-0}" = 1 ] && packages+=(xvfb xauth)
# The hit list's tests run curl and check HAR files with a JSON schema
# validator and CSV files with Python's csv module.
case " $* " in *" -DDORVEL_TESTS=OFF "*) ;; *) packages+=(curl python3 python3-jsonschema) ;; esac
# The fuzz build needs clang and its libFuzzer runtime (test.sh installs
# them up front: its fuzz build runs in the background, where no password
# can be asked).
case " $* " in *" -DDORVEL_FUZZ=ON "*) packages+=(clang libclang-rt-14-dev) ;; esac
[ "${DORVEL_WITH_CLANG:-0}" = 1 ] && packages+=(clang libclang-rt-14-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1"
shift
launcher=()
# A compiler cache, where there is one, makes a build again take seconds.
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
targets=()
for t in ${DORVEL_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
echo "Building in $build (the first build takes a few minutes)..."
started=$SECONDS
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
set +e
cmake --build "$build" -j"$(nproc)" "${targets[@]}" 2>&1 | grep --line-buffered -v -E '^(Scanning dependencies|Consolidate compiler generated)'
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
  echo "Build in $build failed after $((SECONDS - started)) s."
  exit "$status"
fi
echo "Built in $build in $((SECONDS - started)) s."
