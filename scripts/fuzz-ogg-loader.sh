#!/usr/bin/env bash
# Builds the render loader's libFuzzer target (bytes -> AudioPlayer::loadOgg ->
# loop -> peaks -> a few played blocks) with the address and undefined-behaviour
# sanitizers, seeds it with real Ogg Vorbis renders made by oggenc, then fuzzes
# it for a bounded time under an RSS limit. Exits non-zero on any crash, hang,
# leak, sanitizer report or memory beyond the limit.
#
#   scripts/fuzz-ogg-loader.sh [seconds]      (default 60)
set -euo pipefail

seconds="${1:-60}"
# shellcheck source=scripts/lib/fuzz-juce.sh
source "$(dirname "$0")/lib/fuzz-juce.sh"
out="$root/build-fuzz/ogg-loader"
mkdir -p "$out/obj" "$out/corpus" "$out/artifacts"
start=$(date +%s)

sources=("$root/preview/AudioPlayer.cpp" "$root/preview/AudioPlayerLoading.cpp" "$root/preview/BpmSelector.cpp"
         "$root/core/DiagnosticLog.cpp" "$root/tests/fuzz/OggLoaderFuzzer.cpp")
compile_sources "$out/obj" "${sources[@]}"

# The loader resamples with libsoxr.
"$cxx" -fsanitize=fuzzer,address,undefined "${juce_objects[@]}" "${objects[@]}" \
    -o "$out/ogg_loader_fuzzer" "${juce_libs[@]}" $(pkg-config --libs soxr)
echo "render loader fuzzer built in $(( $(date +%s) - start )) s"

# Real renders as seeds: short sines of a few shapes, encoded by libvorbis
# (oggenc). The first byte of a seed picks host rate and tempo.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
i=0
for shape in "48000 2 0.40" "44100 1 0.25" "22050 2 0.10" "96000 1 0.05" "8000 2 0.60"; do
  read -r rate channels seconds_long <<<"$shape"
  python3 - "$work/seed.wav" "$rate" "$channels" "$seconds_long" <<'PY'
import math, struct, sys, wave
path, rate, channels, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
frames = int(rate * length)
with wave.open(path, "wb") as w:
    w.setnchannels(channels); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * 220 * (c + 1) * n / rate)))
                           for n in range(frames) for c in range(channels)))
PY
  oggenc -Q -q 0 -o "$work/seed.ogg" "$work/seed.wav"
  for selector in 0 5 18; do
    { printf "\\x$(printf %02x "$selector")"; cat "$work/seed.ogg"; } > "$out/corpus/seed-$i-$selector"
  done
  i=$((i + 1))
done

export TMPDIR="$work"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/fuzz/ogg-loader-lsan.supp:print_suppressions=0"
"$out/ogg_loader_fuzzer" "$out/corpus" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -malloc_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$out/artifacts/" -print_final_stats=1
echo "render loader fuzzing: no findings in ${seconds} s"
