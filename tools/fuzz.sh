#!/bin/sh
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz/ and runs each for FUZZ_SECONDS (60) on its corpus, as many at once as
# there are cores (FUZZ_JOBS to say otherwise), each with its own log
# (build-fuzz/fuzz_<target>.log). Exits non-zero on any crash, leak or sanitizer report; the
# input that caused it is kept under tests/fuzz/regressions/<target>/ so that the normal
# test run replays it from then on.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
seconds=${FUZZ_SECONDS:-60}
targets="ts_reader sei_repacketise piece_splitter media_args router"

# One target's run: its log, its outcome (0 or 1) and the inputs it kept, in files of its own.
run_one() {
  t=$1
  work="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  regressions="$root/tests/fuzz/regressions/$t"
  mkdir -p "$work" "$artifacts"
  rm -f "$build/fuzz_$t.kept"
  # New inputs go to the work corpus; the seeds and kept crashers are read only.
  if "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=32768 \
       -print_final_stats=1 -artifact_prefix="$artifacts/" \
       "$work" "$root/tests/fuzz/corpus/$t" $( [ -d "$regressions" ] && echo "$regressions" ) \
       >"$build/fuzz_$t.log" 2>&1; then
    echo 0 >"$build/fuzz_$t.status"
  else
    mkdir -p "$regressions"
    for found in "$artifacts"/*; do
      [ -f "$found" ] && cp "$found" "$regressions/" &&
        echo "kept $(basename "$found") in tests/fuzz/regressions/$t/" >>"$build/fuzz_$t.kept"
    done
    echo 1 >"$build/fuzz_$t.status"
  fi
}

if [ "${1:-}" = "--one" ]; then
  run_one "$2"
  exit 0
fi

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$sanitize -fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="$sanitize -fsanitize=fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
  -DQUORVEL_FUZZ=ON >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
count=$(echo $targets | wc -w)
jobs=${FUZZ_JOBS:-$(nproc)}
[ "$jobs" -ge 1 ] || jobs=1
[ "$jobs" -le "$count" ] || jobs=$count
for t in $targets; do rm -f "$build/fuzz_$t.status"; done
echo "== $count targets for ${seconds}s each, $jobs at a time"
printf '%s\n' $targets | xargs -P "$jobs" -I{} "$0" --one {}

status=0
for t in $targets; do
  echo "== fuzz_$t"
  if [ "$(cat "$build/fuzz_$t.status" 2>/dev/null || echo 1)" != 0 ]; then
    tail -n 60 "$build/fuzz_$t.log" 2>/dev/null || echo "fuzz_$t did not run"
    cat "$build/fuzz_$t.kept" 2>/dev/null || true
    status=1
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$build/fuzz_$t.log" || true
  fi
done
exit $status
