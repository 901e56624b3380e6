#!/usr/bin/env bash
# The built VST3 in a real DAW, Ardour 7, without a screen or a sound card:
#   1. Ardour's VST3 scanner indexes the bundle;
#   2. a headless session (ardour7-lua, Ardour's "None (Dummy)" audio engine)
#      puts the plug-in on an audio track, sets the tempo to 93 BPM (a tempo no
#      render has), rolls the transport for 3 s of audio, changes the tempo to
#      128 BPM while rolling, sets the plug-in's Volume and saves; the plug-in's
#      log must show both tempos as the host gave them;
#   3. a second Ardour process loads the saved session, reads Volume back and
#      rolls again.
# Any Lua error, a failed assertion, a crash or an error line from Ardour fails.
#   ArdourSessionTest.sh <the VST3 bundle>
set -euo pipefail
# shellcheck source=tests/daw/ardour-lua.sh
source "$(dirname "$0")/ardour-lua.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Ardour looks for plug-ins in folders: give it one that holds this bundle only.
vst3_dir="$work/vst3"
mkdir -p "$vst3_dir"
ln -s "$(realpath "$1")" "$vst3_dir/Vokel Plugin Beta.vst3"
bundle="$vst3_dir/Vokel Plugin Beta.vst3"
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME
mkdir -p "$HOME"

fail() { echo "FAIL: $*"; exit 1; }
for tool in ardour7-lua ardour7-new_empty_session; do
  command -v "$tool" > /dev/null || fail "$tool is missing (Debian's ardour package; scripts/install-deps.sh installs it)"
done
[ -d "$bundle" ] || fail "no bundle at $bundle"

# Runs one Ardour program; its output is kept and shown, and must hold no error.
run() {
  local name=$1; shift
  local status=0
  VST3_PATH="$vst3_dir" timeout 180 "$@" > "$work/$name.out" 2>&1 || status=$?
  sed "s/^/  $name| /" "$work/$name.out"
  [ "$status" = 0 ] || fail "$name ended with status $status"
  if grep -Ei "^(Error|\[ERROR\])|assert|segmentation|terminate called" "$work/$name.out"; then
    fail "$name printed an error"
  fi
}

run scan env LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$bundle"
grep -q "Found Plugin: Vokel Plugin Beta" "$work/scan.out" || fail "the scanner found no plug-in in the bundle"

run new ardour7-new_empty_session -s 48000 "$work/session" Beta

{ session_with_plugin_lua "$work/session"; cat <<LUA; } > "$work/first.lua"
local insert = plugin:to_insert ():plugin (0)
assert (insert:parameter_label (0) == "Volume", "parameter 0 is " .. insert:parameter_label (0))

Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
local rate = Session:nominal_sample_rate ()
local waited = 0
while Session:transport_sample () < 3 * rate and waited < 60000 do
  ARDOUR.LuaAPI.usleep (100000)
  waited = waited + 100
end
print ("rolled", Session:transport_sample () / rate, "s of audio at", Temporal.TempoMap.read ():tempo_at (Temporal.timepos_t (0)):note_types_per_minute (), "BPM")
assert (Session:transport_sample () >= 3 * rate, "the transport did not roll")

-- A tempo change while rolling, as automation or a tempo map makes one.
local changed = Temporal.TempoMap.fetch_writable ()
changed:set_tempo (Temporal.Tempo (128, 128, 4), Temporal.timepos_t (0))
Temporal.TempoMap.update (changed)
local from = Session:transport_sample ()
waited = 0
while Session:transport_sample () < from + rate and waited < 60000 do
  ARDOUR.LuaAPI.usleep (100000)
  waited = waited + 100
end
print ("rolled on at", Temporal.TempoMap.read ():tempo_at (Temporal.timepos_t (0)):note_types_per_minute (), "BPM")

assert (ARDOUR.LuaAPI.set_processor_param (plugin, 0, 0.37), "Volume could not be set")
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
waited = 0
while Session:transport_rolling () and waited < 60000 do
  ARDOUR.LuaAPI.usleep (100000)
  waited = waited + 100
end
assert (not Session:transport_rolling (), "the transport did not stop")
assert (Session:save_state ("", false, false, false, false, false) == 0, "the session was not saved")
print ("saved with Volume", ARDOUR.LuaAPI.get_processor_param (plugin, 0, true))
close_session ()
LUA
run first ardour7-lua "$work/first.lua"
grep -q "^rolled" "$work/first.out" || fail "the first session did not roll"
grep -q "Vokel Plugin Beta" "$work/session/Beta.ardour" || fail "the saved session holds no plug-in"

cat > "$work/second.lua" <<LUA
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (load_session ("$work/session", "Beta"), "the saved session did not load")
local track = Session:route_by_name ("Beta")
assert (not track:isnil (), "the track is gone")
local plugin = track:nth_plugin (0)
assert (not plugin:isnil (), "the plug-in is gone from the track")
local volume = ARDOUR.LuaAPI.get_processor_param (plugin, 0, true)
print ("reloaded Volume", volume)
assert (math.abs (volume - 0.37) < 0.001, "Volume came back as " .. tostring (volume))
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
local waited = 0
while Session:transport_sample () < Session:nominal_sample_rate () and waited < 60000 do
  ARDOUR.LuaAPI.usleep (100000)
  waited = waited + 100
end
assert (Session:transport_sample () >= Session:nominal_sample_rate (), "the reloaded session did not roll")
close_session ()
print ("closed")
LUA
run second ardour7-lua "$work/second.lua"
grep -q "^closed" "$work/second.out" || fail "the second run did not finish"

log="$HOME/Music/Tarvelo/diagnostics.log"
grep -q "INIT sessionId=" "$log" 2>/dev/null || fail "the plug-in wrote no start-up line to its log"
grep "HOST_TEMPO" "$log" | sed 's/^/  log| /'
grep -q "\[HOST_TEMPO\] 93.00 BPM" "$log" || fail "the plug-in never saw the session's 93 BPM"
grep -q "\[HOST_TEMPO\] 128.00 BPM" "$log" || fail "the plug-in never saw the tempo change to 128 BPM"
echo "plug-in instances started: $(grep -c "INIT sessionId=" "$log")"
echo "PASS: Ardour scans, plays, saves and reloads the plug-in"
