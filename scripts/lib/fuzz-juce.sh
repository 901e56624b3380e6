# Sourced by the fuzz scripts that need JUCE: compiles JUCE's modules once,
# with libFuzzer's instrumentation and the address and undefined-behaviour
# sanitizers, into build-fuzz/juce/ (shared by every such target, kept between
# runs, through ccache when it is installed), and offers `compile_sources` for a
# target's own sources. After sourcing: $root, $juce, $juce_objects, $juce_libs.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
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

version="$(sed -n 's/^project(VokelPluginBeta VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
# One module set for every target, so that the objects are shared: the diagnostic
# log and the library scanner need events; the player needs the audio modules; the
# resource type comes from juce_gui_extra's header alone, whose graphics header
# brings constants built at start-up (juce_graphics). juce_gui_basics, the largest
# module, is not compiled: the log leaves out its display line without it.
modules=(juce_core juce_events juce_data_structures juce_graphics juce_audio_basics juce_audio_formats)
available=()
for module in "${modules[@]}"; do available+=("-DJUCE_MODULE_AVAILABLE_$module=1"); done

# shellcheck disable=SC2207
system=($(pkg-config --cflags freetype2 libpng vorbis flac))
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

# Compiles a target's own sources into $1 (one object per source, named after
# it); the objects are left in the array `objects`.
compile_sources() {
  local dir="$1" pairs=() source object
  shift
  objects=()
  for source in "$@"; do
    object="$dir/$(basename "${source%.cpp}").o"
    objects+=("$object")
    pairs+=("$source" "$object")
  done
  compile_all "${pairs[@]}"
}

juce_out="$root/build-fuzz/juce"
juce_units=(juce_core/juce_core juce_core/juce_core_CompilationTime juce_events/juce_events
            juce_data_structures/juce_data_structures juce_graphics/juce_graphics
            juce_graphics/juce_graphics_Harfbuzz juce_graphics/juce_graphics_Sheenbidi.c
            juce_audio_basics/juce_audio_basics
            juce_audio_formats/juce_audio_formats)
# The objects depend on the flags: a change of flags starts them afresh.
stamp="$(printf '%s\n' "$cxx" "${flags[@]}" | sha256sum | cut -c1-16)"
[ -f "$juce_out/flags-$stamp" ] || rm -rf "$juce_out"
mkdir -p "$juce_out"
touch "$juce_out/flags-$stamp"
pending=()
juce_objects=()
for unit in "${juce_units[@]}"; do
  source="$juce/modules/$unit"
  [[ "$unit" == *.c ]] || source="$source.cpp"
  object="$juce_out/$(basename "${unit%.c}").o"
  juce_objects+=("$object")
  [ -f "$object" ] || pending+=("$source" "$object")
done
fuzz_start=$(date +%s)
compile_all "${pending[@]}"
echo "JUCE modules ready after $(( $(date +%s) - fuzz_start )) s"

# shellcheck disable=SC2207
juce_libs=($(pkg-config --libs freetype2 fontconfig zlib libpng libjpeg vorbisenc vorbisfile vorbis ogg flac) -ldl -lpthread -lrt)
