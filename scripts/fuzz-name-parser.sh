#!/usr/bin/env bash
# Builds the name parser's libFuzzer target on its own (no JUCE) with the
# address and undefined-behaviour sanitizers, then fuzzes it for a bounded time.
# Exits non-zero on any crash, hang, leak or sanitizer report.
#
#   scripts/fuzz-name-parser.sh [seconds]      (default 60)
#
# The build and the corpus go to build-fuzz/ in the repository.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
out="$root/build-fuzz/name-parser"
cxx="${CXX_FUZZ:-clang++-14}"
command -v "$cxx" >/dev/null || cxx=clang++

mkdir -p "$out/corpus" "$out/artifacts"

"$cxx" -std=c++17 -g -O1 -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I "$root" \
    "$root/library/NameParser.cpp" "$root/tests/fuzz/NameParserFuzzer.cpp" \
    -o "$out/name_parser_fuzzer"

# A few names of every kind give the fuzzer a start.
seeds=(
  "Night Drive_Am_124_1_2" "Harbour Lights_Extra_Fsm_140_1_0" "__Old__Set_120__1_0" "Loops_128"
  "Bass_Reese Growl_Am_124_Operator" "Live_Instrument_Pad_Wide_Fm_90_Wavetable" "Synth_Lead_Drum_Synth"
  "Drums_Top_Loop_128_Drum_Rack" "Am_120_Simpler" "Loop_0128.wav" "Pad_90.OGG" "Arp_.mp3"
  "_Checked_by_QA_Team.txt" "_Genre_Techno.TXT" "Huge_99999999999_1_0"
)
i=0
for seed in "${seeds[@]}"; do
  printf '%s' "$seed" > "$out/corpus/seed-$i"
  i=$((i + 1))
done

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
"$out/name_parser_fuzzer" "$out/corpus" \
    -max_total_time="$seconds" -timeout=5 -rss_limit_mb=1024 -max_len=512 \
    -artifact_prefix="$out/artifacts/" -print_final_stats=1
echo "name parser fuzzing: no findings in ${seconds} s"
