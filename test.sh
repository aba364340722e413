#!/usr/bin/env bash
# Builds everything (installing what it needs, Xvfb included: one test needs
# a display where boxes wait) and runs every test; then the engine and
# platform tests again under AddressSanitizer and UndefinedBehaviorSanitizer;
# then the threaded tests under ThreadSanitizer; then each fuzz target for a
# bounded time. The later stages build in the background, at the lowest
# priority, while the first stage's tests run. A failing stage does not stop
# the later ones. The last line counts every test of every stage (each fuzz
# target as one):
#   N passed, M failed
# and the exit status is non-zero when M is.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export QT_QPA_PLATFORM=offscreen

passed=0
failed=0
run_started=$SECONDS

stage() {
  echo
  echo "=== $1 ($(date -u +%H:%M:%S) UTC, $((SECONDS - run_started)) s into the run)"
}

# Builds a stage; a failed build counts as one failed test (its tests cannot run).
build() {
  if ! "$root/scripts/setup.sh" "$@"; then
    failed=$((failed + 1))
    return 1
  fi
}

# Runs ctest in a build folder with the given arguments and adds its counts.
run_ctest() {
  local dir="$1"
  shift
  local log="$dir/ctest-summary.log"
  (cd "$dir" && ctest --output-on-failure -j2 "$@") 2>&1 | tee "$log"
  # "100% tests passed, 0 tests failed out of 55"
  local line
  line="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)"
  if [ -z "$line" ]; then
    echo "No test summary from ctest in $dir."
    failed=$((failed + 1))
    return
  fi
  local bad total
  bad="$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")"
  total="$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")"
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}

fuzz_targets=(split_request log_record)

# The later stages' builds, one after another, with each one's output and
# status kept in its folder for its stage. The sanitizer builds only run
# tests: their sources are built a few at a time (CMake's unity build),
# which took a sixth off them. The fuzz targets are not: they must link only
# the library objects they use, and a unity object that holds the fault
# guard brings its pthread_create into libFuzzer's own threads.
later_builds() {
  local dir
  for dir in "$root/build-asan" "$root/build-tsan" "$root/build-fuzz"; do
    mkdir -p "$dir"
    rm -f "$dir/build.status"
  done
  later_build "$root/build-asan" -DDORVEL_TESTS=ON -DDORVEL_SANITIZE=ON -DDORVEL_CONSOLE=OFF -DCMAKE_UNITY_BUILD=ON
  DORVEL_BUILD_TARGETS="platform_tests listener_tests worker_tests" \
    later_build "$root/build-tsan" -DDORVEL_TESTS=ON -DDORVEL_TSAN=ON -DDORVEL_CONSOLE=OFF -DCMAKE_UNITY_BUILD=ON
  DORVEL_BUILD_TARGETS="${fuzz_targets[*]/%/_fuzz}" \
    later_build "$root/build-fuzz" -DDORVEL_FUZZ=ON -DDORVEL_TESTS=OFF -DDORVEL_CONSOLE=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
}

# One later build: its output, then its status once it has ended.
later_build() {
  local dir="$1"
  ("$root/scripts/setup.sh" "$@"; echo $? >"$dir/build.status.new") >"$dir/build.out" 2>&1
  mv "$dir/build.status.new" "$dir/build.status"
}

# Waits for a later stage's build and shows its output; a failed build counts
# as one failed test.
built() {
  local dir="$1"
  while [ ! -e "$dir/build.status" ]; do
    if ! kill -0 "$later" 2>/dev/null && [ ! -e "$dir/build.status" ]; then
      echo "The build in $dir ended without a status."
      failed=$((failed + 1))
      return 1
    fi
    sleep 1
  done
  cat "$dir/build.out"
  if [ "$(cat "$dir/build.status")" != 0 ]; then
    failed=$((failed + 1))
    return 1
  fi
}

stage "Build and all tests"
# Line tables are all the tests' reports and backtraces use: full debug
# information was a fifth of the build. run.sh builds in the same folder and
# keeps the setting; the package strips it either way.
main_built=0
DORVEL_WITH_XVFB=1 DORVEL_WITH_CLANG=1 build "$root/build" -DDORVEL_TESTS=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" && main_built=1
# The later stages build meanwhile at the lowest priority: they take only the
# processor time the tests leave idle while they wait on sockets, processes
# and windows.
(renice -n 19 "$BASHPID" >/dev/null; later_builds) &
later=$!
if [ "$main_built" = 1 ]; then
  run_ctest "$root/build"
fi

stage "Engine and platform under AddressSanitizer and UndefinedBehaviorSanitizer"
if built "$root/build-asan"; then
  run_ctest "$root/build-asan"
fi

# The threaded tests: dispatcher, thread pool, handle table, listener, worker.
# Those that recover from a processor fault (a jump out of the signal
# handler) run here too: ThreadSanitizer follows siglongjmp, and they run
# clean under it.
stage "Threaded tests under ThreadSanitizer"
if built "$root/build-tsan"; then
  # No second's sleep at each test's exit: the threads these tests leave are
  # parked or ended, and the sleep only lengthened the stage.
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 atexit_sleep_ms=0 ${TSAN_OPTIONS:-}"
  run_ctest "$root/build-tsan" -R '^(Dispatcher|Thread|ThreadPool)\.'
  # The listener's and the worker's tests (the handle table's among them).
  run_ctest "$root/build-tsan" -L threaded
fi

stage "Fuzz targets, ${DORVEL_FUZZ_SECONDS:-25} s each"
if built "$root/build-fuzz"; then
  # Each target is one process on one core: both run at once, each for its
  # whole time.
  declare -A fuzzer
  for target in "${fuzz_targets[@]}"; do
    # New inputs go to a scratch copy; the seeds in the repository stay as they are.
    corpus="$root/build-fuzz/corpus/$target"
    mkdir -p "$corpus"
    "$root/build-fuzz/fuzz/${target}_fuzz" -max_total_time="${DORVEL_FUZZ_SECONDS:-25}" -timeout=10 \
      -artifact_prefix="$root/build-fuzz/${target}-" "$corpus" "$root/fuzz/seeds/$target" \
      >"$root/build-fuzz/$target.log" 2>&1 &
    fuzzer[$target]=$!
  done
  for target in "${fuzz_targets[@]}"; do
    log="$root/build-fuzz/$target.log"
    if wait "${fuzzer[$target]}"; then
      echo "fuzz $target: $(grep -E '^Done' "$log")"
      passed=$((passed + 1))
    else
      tail -n 40 "$log"
      echo "Fuzz target $target failed; the input is in build-fuzz/. Add it as a unit test row."
      failed=$((failed + 1))
    fi
  done
fi

echo
echo "All stages took $((SECONDS - run_started)) s."
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
