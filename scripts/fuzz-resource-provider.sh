#!/usr/bin/env bash
# Builds the resource provider's libFuzzer target (request paths for
# ResourceProvider::getResource) with the address and undefined-behaviour
# sanitizers, then fuzzes it for a bounded time. The target stops on any read
# of a canary file outside the interface and library folders. Exits non-zero on
# any crash, hang, leak, sanitizer report or canary read.
#
#   scripts/fuzz-resource-provider.sh [seconds]      (default 60)
#
# JUCE's modules are compiled once into build-fuzz/juce/ (scripts/lib/fuzz-juce.sh);
# later runs reuse them and recompile only our few sources (through ccache when
# it is installed). The corpus is kept in build-fuzz/resource-provider/.
set -euo pipefail

seconds="${1:-60}"
# shellcheck source=scripts/lib/fuzz-juce.sh
source "$(dirname "$0")/lib/fuzz-juce.sh"
out="$root/build-fuzz/resource-provider"
mkdir -p "$out/obj" "$out/corpus" "$out/artifacts"
start=$(date +%s)

# Our sources: the provider, the library code behind the content provider, the
# library's analysis (the similar-sounds and waveform routes), the diagnostic log,
# the process's worker threads (a library is freed on one), the threads' priority
# and the target itself.
# Of the library's platform units (name_linux.cpp, name_mac.cpp), this platform's only.
library=()
for source in "$root"/library/*.cpp; do
  case "$source" in *_mac.cpp) ;; *) library+=("$source") ;; esac
done
sources=("$root/web/ResourceProvider.cpp" "${library[@]}" "$root"/analysis/*.cpp "$root/core/DiagnosticLog.cpp" "$root/core/WorkerThread.cpp"
         "$root/core/BelowHostPriority.cpp" "$root/tests/fuzz/ResourceProviderFuzzer.cpp")
compile_sources "$out/obj" "${sources[@]}"

"$cxx" -fsanitize=fuzzer,address,undefined "${juce_objects[@]}" "${objects[@]}" \
    -o "$out/resource_provider_fuzzer" "${juce_libs[@]}" $(pkg-config --libs libebur128 aubio soxr)
echo "resource provider fuzzer built in $(( $(date +%s) - start )) s"

# A few paths of every kind give the fuzzer a start (mode byte 0: the text as it is).
seeds=(
  "/" "/index.html" "/app.js" "/library/pack-view" "/missing.js" "/api/library.json" "/api/waveform-peaks"
  "/api/global-settings.json" "/api/system-info.json" "/api/covers/%2Ftmp%2Fx.png" "/api/audio//tmp/x.ogg"
  "/../secret/canary.js" "/%2e%2e/secret/canary.js" "/..%2Fsecret%2Fcanary.js" "//etc/passwd" "/~/secret/passwd"
  "/escape/canary.js" "/leak.js" "/sub/index.html" "/api/covers/a+b%2B.png"
  "/api/similar.json?alcPath=%2Ftmp%2Fx.alc&limit=5" "/api/waveforms.json?alcPath=%2Ftmp%2Fx.alc&alcPath=y"
  "/api/analysis.json" "/api/similar.json?alcPath=..%2F..%2Fsecret%2Fpasswd&limit=99999999999"
)
i=0
for seed in "${seeds[@]}"; do
  printf '\0%s' "$seed" > "$out/corpus/seed-$i"
  i=$((i + 1))
done
# The same kinds through the tokens (bytes 0x80 and above).
printf '\x80\x81\x82\x80\xa0' > "$out/corpus/token-0"       # /../%2e%2e/canary.js
printf '\x91\xb2\xc3' > "$out/corpus/token-1"               # api/covers/<secret>...
printf '\xa4\xb5\x9e' > "$out/corpus/token-2"

# The target makes its folders under TMPDIR; they go with this run.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
"$out/resource_provider_fuzzer" "$out/corpus" \
    -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=512 \
    -artifact_prefix="$out/artifacts/" -print_final_stats=1
echo "resource provider fuzzing: no findings in ${seconds} s"
