#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang's libFuzzer (ASan and UBSan) in build-fuzz/
# and runs them concurrently, each on its seed corpus, failing when any target crashes.
#   tools/fuzz.sh [--time SECONDS] [--parallel N] [--keep-going JOBS] [target...]
# --time        seconds per target (default 60)
# --parallel    targets run at once (default: the number of CPUs)
# --keep-going  fork mode with JOBS workers per target that goes on after a crash, for long
#               runs: crashes are counted and saved, and the step does not fail on them
# A target that stops on a slow input (over 30 s) is reported but does not fail the step.
# Reproducers land in build-fuzz/fuzz-artifacts/<target>/. Seeds: tests/fuzz/seeds/<target>,
# the fixtures that fit the target, and the saved reproducers in tests/fixtures/fuzz/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

seconds=60
parallel=$(nproc)
keep=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) seconds=$2; shift 2 ;;
    --parallel) parallel=$2; shift 2 ;;
    --keep-going) keep=$2; shift 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

bash tools/setup.sh --fuzz
build=$src/build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DKESTRUN_FUZZ=ON -DKESTRUN_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! cmake --build "$build" -j "$(nproc)" --target fuzz_targets >"$build/fuzz-build.log" 2>&1; then
  tail -50 "$build/fuzz-build.log"
  exit 1
fi
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/*_fuzz.cpp; do
    n=$(basename "$f" .cpp)
    targets+=("${n%_fuzz}")
  done
fi

# Seed files of a target beside its own seeds and saved reproducers.
seeds_of() {
  case "$1" in
    orl_catalog) ls "$build"/tests/fixtures/orl/catalogs/*.cat "$build"/nls/C/*.cat ;;
    orl_table) for t in ISO88591 CP1252 1047 939 SHIFTJIS GB18030; do echo "$build/codeset/$t"; done ;;
    orl_utf8) ls tests/fixtures/conf/* tests/fixtures/*/catalogs/*.src ;;
    configuration_store) ls tests/fixtures/conf/* ;;
    property_file) ls tests/fixtures/conf/* tests/fixtures/quill/*.properties ;;
    qul_toolkit) ls tests/fixtures/quill/*.properties data/marllog.properties ;;
  esac
}
dict_of() {
  case "$1" in
    orl_printf | mek_printf | qul_i18_msg) echo "$src/tests/fuzz/printf.dict" ;;
    qul_toolkit) echo "$src/tests/fuzz/qul_toolkit.dict" ;;
  esac
}

run=$(mktemp -d /tmp/kfzrun.XXXXXX)
trap 'rm -rf "$run"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

start_target() {
  local t=$1 corpus=$run/corpus/$1 out=$build/fuzz-artifacts/$1
  mkdir -p "$corpus" "$run/tmp/$t" "$out"
  for f in tests/fuzz/seeds/"$t"/* tests/fixtures/fuzz/"$t"/* $(seeds_of "$t"); do
    [ -f "$f" ] && cp "$f" "$corpus/$(basename "$f")"
  done
  local options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -close_fd_mask=1
                 -print_final_stats=1 -artifact_prefix="$out/")
  local dict
  dict=$(dict_of "$t")
  [ -n "$dict" ] && options+=(-dict="$dict")
  [ "$t" = orl_table ] && options+=(-max_len=140000)
  if [ "$keep" -gt 0 ]; then
    options+=(-fork="$keep" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  # Each target makes its private directories under its own TMPDIR, removed at the end.
  TMPDIR=$run/tmp/$t "$build/tests/fuzz/${t}_fuzz" "${options[@]}" "$corpus" \
    >"$run/$t.log" 2>&1 &
  pids[$t]=$!
}

declare -A pids=()
failed=()
report() {
  local t=$1 rc=$2 runs crashes
  runs=$(grep -oE '^#[0-9]+' "$run/$t.log" | tail -1 | tr -d '#')
  crashes=$(ls "$build/fuzz-artifacts/$t" 2>/dev/null | grep -cE '^(crash|leak|timeout|oom)-' || true)
  echo "fuzz: $t: ${runs:-0} executions, exit $rc, $crashes reproducers in build-fuzz/fuzz-artifacts/$t"
  [ "$keep" -eq 0 ] && [ "$rc" -ne 0 ] || return 0
  # A slow input (a timeout) ends the run but is not a crash.
  if ls "$build/fuzz-artifacts/$t" | grep -qE '^timeout-' &&
     ! ls "$build/fuzz-artifacts/$t" | grep -qE '^(crash|leak|oom)-'; then
    echo "fuzz: $t: stopped on a slow input (over 30 s), not counted as a crash"
    return 0
  fi
  failed+=("$t")
  grep -vE '^(#|INFO|\s*$)' "$run/$t.log" | grep -vE 'NEW|REDUCE|pulse' | head -60 || true
}

rm -rf "$build/fuzz-artifacts"
queue=("${targets[@]}")
declare -A running=()
while [ ${#queue[@]} -gt 0 ] || [ ${#running[@]} -gt 0 ]; do
  while [ ${#queue[@]} -gt 0 ] && [ ${#running[@]} -lt "$parallel" ]; do
    t=${queue[0]}
    queue=("${queue[@]:1}")
    start_target "$t"
    running[$t]=1
  done
  wait -n || true
  for t in "${!running[@]}"; do
    if ! kill -0 "${pids[$t]}" 2>/dev/null; then
      rc=0
      wait "${pids[$t]}" || rc=$?
      report "$t" "$rc"
      unset "running[$t]"
    fi
  done
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: crashes in ${failed[*]}"
  exit 1
fi
if [ "$keep" -gt 0 ]; then
  echo "fuzz: ${#targets[@]} targets ran ${seconds}s each; reproducers are in build-fuzz/fuzz-artifacts"
else
  echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a crash"
fi
