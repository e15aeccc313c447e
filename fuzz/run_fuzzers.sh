#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) and runs each
# for the given number of seconds, starting from its seed corpus.
#
#   fuzz/run_fuzzers.sh [SECONDS] [TARGET...]     (default 30 s, every target; 0 skips)
#
# The build goes beside the main one, into $BUILD-fuzz: inside it, build/fuzz
# is the main build's own folder for fuzz/, and a second configuration there
# would replace its install script and break the package build.
# Inputs found on the way go to $BUILD-fuzz/corpus/<target> (not into the
# repo); a crash leaves its input as $BUILD-fuzz/artifacts/<target>/crash-*
# and ends the script with a failure. Copy such an input into
# fuzz/corpus/<target>/ so every build replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-30}
shift || true
BUILD=${BUILD:-build}
JOBS=${JOBS:-$(nproc)}
dir=${BUILD%/}-fuzz
ALL=(fuzz_int_conversion fuzz_dotted_quad fuzz_syslog_message fuzz_file_version
     fuzz_avi_reader fuzz_sitemap fuzz_chm_archive fuzz_frame_splitter fuzz_syslog_parser)
targets=("$@")
if [ "$SECONDS_EACH" = 0 ]; then
    echo "fuzzing skipped (0 s per target)"
    exit 0
fi
[ ${#targets[@]} -gt 0 ] || targets=("${ALL[@]}")

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DLUMBRELLE_SANITIZE=address,undefined -DLUMBRELLE_FUZZ=ON >/dev/null
cmake --build "$dir" -j "$JOBS" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
# A fixed seed (FUZZ_SEED) makes a run repeat the same inputs in the same order,
# so the time-boxed run of the test command passes or fails the same way on
# every machine; by hand, leave it unset for fresh inputs each time.
seed_args=()
[ -n "${FUZZ_SEED:-}" ] && seed_args=(-seed="$FUZZ_SEED")
failed=0
printf '%-22s %10s %8s %s\n' target executions exec/s result
for t in "${targets[@]}"; do
    work=$dir/corpus/$t
    artifacts=$dir/artifacts/$t
    mkdir -p "$work" "$artifacts"
    log=$dir/$t.log
    # Memory and length limits keep one slow input from eating the time box;
    # -rss_limit_mb stays at libFuzzer's 2048 so an input that makes a reader
    # allocate without bound is reported as a finding.
    if "$dir/fuzz/$t" "$work" "fuzz/corpus/$t" -max_total_time="$SECONDS_EACH" "${seed_args[@]}" \
            -timeout=10 -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1; then
        result=ok
    else
        result="FAILED (see $log)"
        failed=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    printf '%-22s %10s %8s %s\n' "$t" "${runs:-?}" "${rate:-?}" "$result"
done
exit $failed
