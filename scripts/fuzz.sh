#!/usr/bin/env bash
# Runs the fuzz targets of the parsers of outside input for longer than the
# brief CTest entries do:
#
#   bash scripts/fuzz.sh [seconds per target] [target...]
#
# Defaults: 300 seconds, every target (named as in tests/fuzz/, e.g.
# json_helpers). The targets are built with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in the test build tree (TESSARON_BUILD_DIR,
# default build/test), with -DTESSARON_FUZZ=ON. TESSARON_FUZZ_JOBS targets
# run side by side (default 3). TESSARON_FUZZ_FLAGS adds options of the
# fuzzer (e.g. "-max_len=65536" for inputs longer than its default 4096
# bytes).
#
# What a run finds stays outside the repository, in TESSARON_FUZZ_DIR
# (default /tmp/tessaron-fuzz), per target: corpus/ the inputs that reached
# new code (the next run starts from them and the seeds), crashes/ every
# input that crashed, leaked, ran out of memory or hung, and log the fuzzer's
# output. A target that crashes is started again for the rest of its time.
# At the end one line per target gives its executions and findings; the exit
# status is 1 when any target found something.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${TESSARON_BUILD_DIR:-$here/build/test}"
out="${TESSARON_FUZZ_DIR:-/tmp/tessaron-fuzz}"
jobs="${TESSARON_FUZZ_JOBS:-3}"
seconds="${1:-300}"
shift || true

if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  mapfile -t targets < <(cd "$here/tests/fuzz" && ls -1 *.cpp | sed 's/\.cpp$//')
fi

export CXX="${CXX:-clang++}"
export LDFLAGS="${LDFLAGS:--fuse-ld=lld}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSARON_SANITIZE=ON -DTESSARON_BENCH=OFF \
  -DTESSARON_WERROR=ON -DTESSARON_FUZZ=ON >/dev/null
cmake --build "$build" --parallel "$jobs" --target "${targets[@]/#/fuzz_}"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# One target for its whole time; its statistics go to <target>/log.
run_target() {
  local name=$1 seconds=$2 build=$3 out=$4 seeds=$5
  local -a flags
  read -r -a flags <<<"${TESSARON_FUZZ_FLAGS:-}"
  local dir="$out/$name" deadline=$((SECONDS + seconds)) left
  mkdir -p "$dir/corpus" "$dir/crashes"
  : >"$dir/log"
  while left=$((deadline - SECONDS)); ((left > 0)); do
    "$build/tests/fuzz/fuzz_$name" -max_total_time="$left" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${flags[@]}" \
      -artifact_prefix="$dir/crashes/" "$dir/corpus" "$seeds/$name" >>"$dir/log" 2>&1 || true
  done
}
export -f run_target

printf '%s\n' "${targets[@]}" |
  xargs -P "$jobs" -I{} bash -c 'run_target "$@"' _ {} "$seconds" "$build" "$out" "$here/tests/fuzz/seeds"

found=0
printf '%-18s %12s %10s %9s\n' target executions exec/s findings
for name in "${targets[@]}"; do
  log="$out/$name/log"
  runs=$(awk '/stat::number_of_executed_units/ {s += $2} END {print s + 0}' "$log")
  rate=$(awk '/stat::average_exec_per_sec/ {s += $2; n++} END {print n ? int(s / n) : 0}' "$log")
  crashes=$(find "$out/$name/crashes" -type f | wc -l)
  printf '%-18s %12s %10s %9s\n' "$name" "$runs" "$rate" "$crashes"
  ((crashes == 0)) || found=1
done
echo "Corpus, crashes and logs: $out"
exit "$found"
