#!/usr/bin/env bash
# Builds everything (installing what it needs, Xvfb included: one test needs
# a display where boxes wait) and runs every test, then the engine tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz
# target for a bounded time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export QT_QPA_PLATFORM=offscreen

DORVEL_WITH_XVFB=1 "$root/scripts/setup.sh" "$root/build" -DDORVEL_TESTS=ON
(cd "$root/build" && ctest --output-on-failure -j2)

"$root/scripts/setup.sh" "$root/build-asan" -DDORVEL_TESTS=ON -DDORVEL_SANITIZE=ON -DDORVEL_CONSOLE=OFF
(cd "$root/build-asan" && ctest --output-on-failure -j2)

"$root/scripts/setup.sh" "$root/build-fuzz" -DDORVEL_FUZZ=ON -DDORVEL_TESTS=OFF -DDORVEL_CONSOLE=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
for target in split_request log_record; do
  # New inputs go to a scratch copy; the seeds in the repository stay as they are.
  corpus="$root/build-fuzz/corpus/$target"
  log="$root/build-fuzz/$target.log"
  mkdir -p "$corpus"
  if ! "$root/build-fuzz/fuzz/${target}_fuzz" -max_total_time="${DORVEL_FUZZ_SECONDS:-25}" -timeout=10 \
      -artifact_prefix="$root/build-fuzz/${target}-" "$corpus" "$root/fuzz/seeds/$target" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "Fuzz target $target failed; the input is in build-fuzz/. Add it as a unit test row."
    exit 1
  fi
  echo "fuzz $target: $(grep -E '^Done' "$log")"
done
