#!/usr/bin/env bash
# Builds everything (installing what it needs, Xvfb included: one test needs
# a display where boxes wait) and runs every test, then the engine tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export QT_QPA_PLATFORM=offscreen

DORVEL_WITH_XVFB=1 "$root/scripts/setup.sh" "$root/build" -DDORVEL_TESTS=ON
(cd "$root/build" && ctest --output-on-failure -j2)

"$root/scripts/setup.sh" "$root/build-asan" -DDORVEL_TESTS=ON -DDORVEL_SANITIZE=ON -DDORVEL_CONSOLE=OFF
(cd "$root/build-asan" && ctest --output-on-failure -j2)
