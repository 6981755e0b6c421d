# What the run.sh of each fuzz folder shares; sourced by them.

# clang and its sanitizer and fuzzer runtimes, installed when missing.
need_clang() {
  if ! command -v clang++ >/dev/null || ! dpkg-query -W libclang-rt-14-dev >/dev/null 2>&1; then
    apt-get install -y -qq clang libclang-rt-14-dev >/dev/null
  fi
}

# Runs built libFuzzer targets, each for a given time, on its own corpus.
#   run_fuzz_targets <folder of the fuzz_* programs> <build folder> <seconds> <target>...
# Corpora grow in <build>/corpus/<target>, crashes land in <build>/artifacts/<target>/,
# each target's output in <build>/fuzz_<target>.log. Fails when any target failed.
run_fuzz_targets() {
  local programs=$1 build=$2 seconds=$3 status=0 t
  shift 3
  for t in "$@"; do
    mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
    echo "== fuzz_$t for ${seconds}s"
    if ! "$programs/fuzz_$t" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="$build/artifacts/$t/" -print_final_stats=1 "$build/corpus/$t" 2>"$build/fuzz_$t.log"; then
      status=1
      tail -40 "$build/fuzz_$t.log"
    fi
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+.*DONE' "$build/fuzz_$t.log" | sort -u || true
  done
  return $status
}
