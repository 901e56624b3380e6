#!/usr/bin/env bash
# Builds the resource provider's libFuzzer target (request paths for
# ResourceProvider::getResource) with the address and undefined-behaviour
# sanitizers, then fuzzes it for a bounded time. The target stops on any read
# of a canary file outside the interface and library folders. Exits non-zero on
# any crash, hang, leak, sanitizer report or canary read.
#
#   scripts/fuzz-resource-provider.sh [seconds]      (default 60)
#
# JUCE's modules up to juce_gui_basics (the diagnostic log and the library
# scanner need the events, graphics and GUI basics; the resource type comes
# from juce_gui_extra's header alone) are compiled once into
# build-fuzz/resource-provider/; later runs reuse them and recompile only our
# few sources (through ccache when it is installed). The corpus is kept there too.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
out="$root/build-fuzz/resource-provider"
juce="${VOKEL_JUCE_DIR:-$root/.deps/juce-8.0.6+ds}"
cxx="${CXX_FUZZ:-clang++-14}"
command -v "$cxx" >/dev/null || cxx=clang++
cc="${cxx/clang++/clang}"
launcher=()
command -v ccache >/dev/null && launcher=(ccache)
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1 # a fresh clone still hits the cache

[ -f "$juce/modules/juce_core/juce_core.cpp" ] || {
  echo "no JUCE tree at $juce (set VOKEL_JUCE_DIR)" >&2
  exit 1
}

mkdir -p "$out/obj" "$out/corpus" "$out/artifacts"

version="$(sed -n 's/^project(VokelPluginBeta VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
modules=(juce_core juce_events juce_data_structures juce_graphics juce_gui_basics)
available=()
for module in "${modules[@]}"; do available+=("-DJUCE_MODULE_AVAILABLE_$module=1"); done

# shellcheck disable=SC2207
system=($(pkg-config --cflags freetype2 libpng))
flags=(-std=c++17 -g -O1 -fno-omit-frame-pointer
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
       -DNDEBUG=1 -DJUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 -DJUCE_STANDALONE_APPLICATION=1
       -DJUCE_USE_CURL=0 -DJUCE_WEB_BROWSER=1 "${available[@]}"
       "-DVOKEL_PLUGIN_NAME=\"Vokel Plugin Beta\"" "-DVOKEL_PLUGIN_VERSION=\"$version\""
       -I "$root" -I "$juce/modules" "${system[@]}")

compile() { # source object
  if [[ "$1" == *.c ]]; then
    "${launcher[@]}" "$cc" "${flags[@]/-std=c++17/-std=c11}" -c "$1" -o "$2"
  else
    "${launcher[@]}" "$cxx" "${flags[@]}" -c "$1" -o "$2"
  fi
}

# Runs the given "source object" pairs two at a time.
compile_all() {
  local pids=()
  while [ "$#" -ge 2 ]; do
    compile "$1" "$2" &
    pids+=($!)
    shift 2
    if [ "${#pids[@]}" -ge 2 ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
}

start=$(date +%s)
# JUCE's modules, once: an object that exists is kept.
juce_units=(juce_core/juce_core juce_core/juce_core_CompilationTime juce_events/juce_events
            juce_data_structures/juce_data_structures juce_graphics/juce_graphics
            juce_graphics/juce_graphics_Harfbuzz juce_graphics/juce_graphics_Sheenbidi.c
            juce_gui_basics/juce_gui_basics)
pending=()
juce_objects=()
for unit in "${juce_units[@]}"; do
  source="$juce/modules/$unit"
  [[ "$unit" == *.c ]] || source="$source.cpp"
  object="$out/obj/juce/$(basename "${unit%.c}").o"
  juce_objects+=("$object")
  [ -f "$object" ] || pending+=("$source" "$object")
done
mkdir -p "$out/obj/juce"
compile_all "${pending[@]}"
echo "JUCE modules ready after $(( $(date +%s) - start )) s"

# Our sources: the provider, the library code behind the content provider, the
# diagnostic log and the target itself.
sources=("$root/web/ResourceProvider.cpp" "$root"/library/*.cpp "$root/core/DiagnosticLog.cpp"
         "$root/tests/fuzz/ResourceProviderFuzzer.cpp")
pairs=()
objects=()
for source in "${sources[@]}"; do
  object="$out/obj/$(basename "${source%.cpp}").o"
  objects+=("$object")
  pairs+=("$source" "$object")
done
compile_all "${pairs[@]}"

# shellcheck disable=SC2207
libs=($(pkg-config --libs freetype2 fontconfig zlib libpng libjpeg))
"$cxx" -fsanitize=fuzzer,address,undefined "${juce_objects[@]}" "${objects[@]}" \
    -o "$out/resource_provider_fuzzer" "${libs[@]}" -ldl -lpthread -lrt
echo "resource provider fuzzer built in $(( $(date +%s) - start )) s"

# A few paths of every kind give the fuzzer a start (mode byte 0: the text as it is).
seeds=(
  "/" "/index.html" "/app.js" "/library/pack-view" "/missing.js" "/api/library.json" "/api/waveform-peaks"
  "/api/global-settings.json" "/api/system-info.json" "/api/covers/%2Ftmp%2Fx.png" "/api/audio//tmp/x.ogg"
  "/../secret/canary.js" "/%2e%2e/secret/canary.js" "/..%2Fsecret%2Fcanary.js" "//etc/passwd" "/~/secret/passwd"
  "/escape/canary.js" "/leak.js" "/sub/index.html" "/api/covers/a+b%2B.png"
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
