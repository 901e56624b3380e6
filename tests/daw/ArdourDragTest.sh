#!/usr/bin/env bash
# The built VST3 in Ardour 7's own window, used with a real pointer (XTEST, by
# xdotool) on a screen of its own (Xvfb), Ardour on its "None (Dummy)" engine:
#   1. a session prepared headless (ardour7-lua): 48 kHz, 93 BPM, an audio
#      track "Beta" carrying the plug-in; a user who has finished the plug-in's
#      tour, with a demo library of real OGG renders as their library;
#   2. Ardour opens it; the plug-in's window is opened from the mixer strip
#      (a double click on the plug-in) and shows its list;
#   3. with Ardour rolling, a click on a clip auditions it: its first block
#      must start where Ardour's position is in the 32-beat loop at 93 BPM;
#      Ardour stopped, a clip auditioned, then Ardour started from bar 1: the
#      preview must hand over to the host on bar 1's first beat;
#   4. a clip row is dragged onto the track's lane in Ardour's editor, the
#      session saved and Ardour quit from its Session menu; the saved session
#      must hold a region of the dropped loop, from Ardour's copy of it, exactly
#      as long as the WAV the plug-in wrote (32 beats at 93 BPM at 48 kHz).
# Screenshots of each state go to the given folder. Positions on Ardour's
# window are those of Ardour 7.3's default layout on a 1920 x 1080 screen
# without a window manager (windows go where they ask).
#   ArdourDragTest.sh <the VST3 bundle> <tarvelo-demo-library> <screenshot folder> [a demo library]
set -euo pipefail
# shellcheck source=tests/daw/ardour-lua.sh
source "$(dirname "$0")/ardour-lua.sh"
unset DISPLAY # until the screen of its own is up

bundle_in=$1
demo_program=$2
shots=$3
shared_library=${4:-}

work=$(mktemp -d)
xvfb_pid=
ardour_pid=
cleanup() {
  # Ardour runs in a session of its own (setsid): its plug-in's web view
  # processes with it. Only what this test started is ended.
  if [ -n "$ardour_pid" ]; then
    kill -- -"$ardour_pid" 2> /dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2> /dev/null || true
    wait "$xvfb_pid" 2> /dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  [ -n "${DISPLAY:-}" ] && shot "failed" || true
  [ -f "$work/ardour.out" ] && tail -n 30 "$work/ardour.out" | sed 's/^/  ardour| /'
  [ -d "$work/Beta" ] && find "$work/Beta" -type f | sed 's/^/  session| /'
  [ -f "${log:-}" ] && tail -n 40 "$log" | cut -c1-400 | sed 's/^/  log| /'
  exit 1
}
for tool in ardour ardour7-lua ardour7-new_empty_session Xvfb xdotool import python3; do
  command -v "$tool" > /dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

vst3_dir="$work/vst3"
mkdir -p "$vst3_dir"
ln -s "$(realpath "$bundle_in")" "$vst3_dir/Vokel Plugin Beta.vst3"
bundle="$vst3_dir/Vokel Plugin Beta.vst3"
[ -d "$bundle" ] || fail "no bundle at $bundle_in"
mkdir -p "$shots"
rm -f "$shots"/*.png
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_MUSIC_DIR
export VST3_PATH="$vst3_dir"
mkdir -p "$HOME/Music/Tarvelo" "$HOME/.config/VokelPluginBeta" "$HOME/.config/ardour7"
log="$HOME/Music/Tarvelo/diagnostics.log"
started=$(date +%s)

# The plug-in: its tour done, the demo library where it looks by default.
echo '{ "onboardingCompleted": true }' > "$HOME/.config/VokelPluginBeta/settings.json"
library="$HOME/Music/Tarvelo/Library"
if [ -n "$shared_library" ] && [ -d "$shared_library/Dust_95_2_0" ]; then
  cp -a "$shared_library" "$library"
else
  "$demo_program" "$library" > "$work/demo.out" 2>&1 || fail "the demo library was not written: $(cat "$work/demo.out")"
fi

# The session, headless: the scanner indexes the bundle, ardour7-lua builds the track.
run() {
  local name=$1; shift
  timeout 180 "$@" > "$work/$name.out" 2>&1 || fail "$name ended with status $?: $(tail -n 20 "$work/$name.out")"
}
run scan env LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$bundle"
run new ardour7-new_empty_session -s 48000 "$work/Beta" Beta
{ session_with_plugin_lua "$work/Beta"; cat <<LUA; } > "$work/prepare.lua"
assert (Session:save_state ("", false, false, false, false, false) == 0, "the session was not saved")
close_session ()
print ("prepared")
LUA
run prepare ardour7-lua "$work/prepare.lua"
grep -q "^prepared" "$work/prepare.out" || fail "the session was not prepared: $(cat "$work/prepare.out")"

# Ardour's GUI without its first-run wizard (".a7": been here before) and
# without its audio/MIDI setup dialog: the Dummy engine (hidden by default) as
# the last used setup, started at once; the session's engine hints name the same.
touch "$HOME/.config/ardour7/.a7"
cat > "$HOME/.config/ardour7/config" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="" device="Silence" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="" lru="$(date +%s)">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
XML

# A screen of its own.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp > "$work/xvfb.out" 2>&1 &
xvfb_pid=$!
exec 3>&-

# Polls a command every 0.2 s until it succeeds; fails with the description after the ceiling.
wait_for() {
  local seconds=$1 what=$2; shift 2
  local end=$(($(date +%s) + seconds))
  until "$@" > /dev/null 2>&1; do
    [ "$(date +%s)" -lt "$end" ] || fail "no $what after ${seconds} s"
    sleep 0.2
  done
}
has_display() { [ -s "$work/display" ]; }
wait_for 30 "Xvfb display" has_display
export DISPLAY=":$(head -n 1 "$work/display")"

shot() { import -window root "$shots/$1.png"; echo "  screenshot $shots/$1.png"; }
log_size() { stat -c %s "$log" 2> /dev/null || echo 0; }
log_since() { tail -c +$(($1 + 1)) "$log" 2> /dev/null; }
# grep reads the whole text (no -q): with pipefail, a grep that stops at its first match would
# fail the pipeline whenever the writer is left with more than a pipe's worth to write.
logged_since() { log_since "$1" | grep -F -- "$2" > /dev/null; }
# One press, a hand's pause, one release.
click_at() { xdotool mousemove "$1" "$2"; sleep 0.06; xdotool mousedown 1; sleep 0.06; xdotool mouseup 1; }

# Ardour's window: its editor, the mixer button, the transport buttons and the
# Session menu (at the origin; it opens at 1348 x 713).
readonly MIX_BUTTON="1327 72" EDIT_BUTTON="1327 43"
readonly TO_START_BUTTON="61 43" PLAY_BUTTON="157 43" STOP_BUTTON="182 43"
readonly PLUGIN_IN_STRIP="336 215" # the first processor of the one mixer strip
readonly SESSION_MENU="29 12" SAVE_ITEM="41 112" QUIT_ITEM="40 494"
readonly CLOCK_AREA="128x22+520+33" # the bars|beats clock
readonly TRACK_LANE="900 295"       # the track "Beta" in the editor's canvas
# The plug-in's page (410 x 700), as in tests/host/PluginWindowTest.cpp.
readonly PACK_ROW_Y=120 CLIP_ROW_Y=205 CLIP_ROW_HEIGHT=52 ROW_X=150

setsid ardour -n -a "$work/Beta/Beta.ardour" > "$work/ardour.out" 2>&1 &
ardour_pid=$!
editor_shown() { xdotool search --onlyvisible --name '^Beta - Ardour$'; }
wait_for 90 "Ardour window showing the session" editor_shown
shot 1-ardour-editor

# The plug-in's window, from a double click on the plug-in in the mixer strip.
# The mixer may still be drawing: the clicks are repeated until the window shows.
plugin_window() { xdotool search --onlyvisible --name '^Beta: Vokel Plugin Beta'; }
opened_at=$(log_size)
end=$(($(date +%s) + 60))
until plugin_window > /dev/null 2>&1; do
  [ "$(date +%s)" -lt "$end" ] || fail "no plug-in window after a double click in the mixer strip"
  click_at $MIX_BUTTON
  sleep 1
  xdotool mousemove $PLUGIN_IN_STRIP click --repeat 2 --delay 80 1
  wait_for_window_end=$(($(date +%s) + 5))
  until plugin_window > /dev/null 2>&1 || [ "$(date +%s)" -ge "$wait_for_window_end" ]; do sleep 0.2; done
done
wait_for 60 "library asked for by the page" logged_since "$opened_at" "API_RESPONSE library"
# Whether the window's web view took the process the plug-in made ahead (Ardour prepares the
# plug-in when it loads the session; a window opened before it is ready starts its own).
echo "  web view: $(grep -o 'WEBVIEW\] ahead: .*' "$log" | tr '\n' ';' || true)"
# Beside Ardour's window, as a person would put it, then back to the editor.
xdotool windowmove "$(plugin_window | head -n 1)" 1420 0
page=$(xdotool search --onlyvisible --name '^VokelPluginBeta$' | head -n 1)
page_moved() { eval "$(xdotool getwindowgeometry --shell "$page")" && [ "$X" = 1420 ]; }
wait_for 10 "plug-in window beside Ardour's" page_moved
eval "$(xdotool getwindowgeometry --shell "$page")"
[ "$WIDTH" = 410 ] || fail "the page is $WIDTH px wide, not 410"
page_x=$X page_y=$Y
shot 2-mixer-and-plugin-window
click_at $EDIT_BUTTON
row() { echo "$((page_x + ROW_X)) $((page_y + CLIP_ROW_Y + $1 * CLIP_ROW_HEIGHT))"; }

# Plays the clip at row $1 of the first pack (Dust); repeats the clicks while
# the page may still be painting the list.
play_clip() {
  local end=$(($(date +%s) + 60)) from
  while [ "$(date +%s)" -lt "$end" ]; do
    from=$(log_size)
    click_at $((page_x + ROW_X)) $((page_y + PACK_ROW_Y))
    sleep 0.4
    click_at $(row "$1")
    local tries=15
    while [ $tries -gt 0 ]; do
      if logged_since "$from" "[LOAD] file: "; then
        loaded=$(log_since "$from" | sed -n 's/.*\[LOAD\] file: \(.*\), fileSR.*/\1/p' | tail -n 1)
        return 0
      fi
      sleep 0.2
      tries=$((tries - 1))
    done
  done
  fail "no clip played from row $1"
}

# The first synced block's line "[SYNC_DIAG] FIRST | ppq=… | frame0=…", since
# the offset $1, checked against Ardour's sample position at 93 BPM, 48 kHz.
# Ardour gives the position in quarters rounded to its tick (1/1920 quarter,
# 16.1 samples here): the plug-in's frame may differ from the sample position
# by half a tick and a frame.
check_first_synced_block() {
  log_since "$1" | python3 -c '
import re, sys
text = sys.stdin.read()
line = re.search(r"\[SYNC_DIAG\] FIRST \|.*", text).group(0)
print("  log| " + line)
field = lambda name: float(re.search(name + r"=(-?[0-9.]+)", line).group(1))
ppq, frame0, bpm, eloop, tis = field("ppq"), field("frame0"), field("bpm"), field("eLoop"), field("timeInSamples")
beat = 60.0 / 93.0 * 48000.0
tolerance = beat / 1920.0 / 2.0 + 1.0
assert bpm == 93.0, "the block was played at %.2f BPM" % bpm
assert abs(ppq * beat - tis) <= tolerance, "ppq %.6f is %.1f samples from Ardour position %d" % (ppq, ppq * beat - tis, tis)
# Where the sample position lies in the 32-beat loop, on the loop as the player holds it.
expected = eloop * ((tis / (32 * beat)) % 1.0)
assert abs(frame0 - expected) <= tolerance * eloop / (32 * beat), "loop frame %.2f, expected %.2f" % (frame0, expected)
print("  the first synced block plays loop frame %.2f of %d where Ardour is at sample %d (%.2f frames off)"
      % (frame0, eloop, tis, frame0 - expected))
' || fail "the first synced block is not where Ardour is"
}

# Ardour rolling at 93 BPM: the bars|beats clock moves.
clock() { import -window root -crop "$CLOCK_AREA" -depth 8 rgb:- | md5sum; }
still_clock=$(clock)
clock_moved() { [ "$(clock)" != "$still_clock" ]; }
click_at $PLAY_BUTTON
wait_for 30 "Ardour rolling (its clock did not move)" clock_moved
grep -q "\[HOST_TEMPO\] 93.00 BPM" "$log" || fail "the plug-in never saw the session's 93 BPM"

# A clip auditioned while Ardour rolls starts in time with it.
from=$(log_size)
play_clip 0
wait_for 30 "first synced block of a clip auditioned while Ardour rolls" logged_since "$from" "[SYNC_DIAG] FIRST"
logged_since "$from" "[MODE_SWITCH] DIRECT_SYNC" || fail "the clip did not start synced to the rolling host"
shot 3-auditioned-while-rolling
check_first_synced_block "$from"

# Ardour stopped: the preview ends with the host. Then back to bar 1 (the clock as at first).
from=$(log_size)
click_at $STOP_BUTTON
wait_for 30 "preview ending with Ardour's stop" logged_since "$from" "[MODE_SWITCH] synced->free"
click_at $TO_START_BUTTON
clock_at_start() { [ "$(clock)" = "$still_clock" ]; }
wait_for 30 "Ardour's playhead at bar 1" clock_at_start
# A clip auditioned while Ardour stands, then Ardour started: the preview hands over on bar 1's first beat.
from=$(log_size)
play_clip 1
# "Perc_Shaker Groove_95_Impulse_120.ogg": the clip "Perc_Shaker Groove_95_Impulse", its render for 120 BPM.
clip=$(basename "$loaded" | sed 's/_[0-9]*\.ogg$//')
wait_for 60 "stretch of the clip for 93 BPM" logged_since "$from" "made for 93.00 BPM"
from=$(log_size)
click_at $PLAY_BUTTON
wait_for 30 "hand-over to Ardour's start" logged_since "$from" "[MODE_SWITCH] FIRST_SYNCED_BUFFER"
wait_for 30 "first synced block after Ardour's start" logged_since "$from" "[SYNC_DIAG] FIRST"
shot 4-handed-over-to-ardour
log_since "$from" | grep -F "[MODE_SWITCH] FIRST_SYNCED_BUFFER" | cut -c1-200 | sed 's/^/  log| /'
log_since "$from" | grep -E "FIRST_SYNCED_BUFFER \| syncedPos=0 \(ppq=0\.0000\)" > /dev/null \
  || fail "the hand-over is not on bar 1's first beat"
check_first_synced_block "$from"
from=$(log_size)
click_at $STOP_BUTTON
wait_for 30 "preview ending with Ardour's stop" logged_since "$from" "[MODE_SWITCH] synced->free"

# The drag: press on the clip last auditioned, hold, move in steps onto the track's lane,
# release. Its loop at 93 BPM was asked for when it was selected (the page keeps the
# answer): a drag before the answer would carry nothing.
wait_for 60 "loop of $clip prepared as audio for a drag" \
  logged_since "$opened_at" "[DRAG] prepared as audio: $HOME/Music/Tarvelo/Drag Audio/Dust_95_2_0/$clip 93 BPM"
from=$(log_size)
read -r from_x from_y <<< "$(row 1)"
read -r to_x to_y <<< "$TRACK_LANE"
xdotool mousemove "$from_x" "$from_y"
sleep 1 # past the double-click time since the last click on the page
xdotool mousedown 1
for step in $(seq 1 20); do
  xdotool mousemove $((from_x + (to_x - from_x) * step / 20)) $((from_y + (to_y - from_y) * step / 20))
  sleep 0.05
done
shot 5-dragging-over-the-track
xdotool mouseup 1
wait_for 30 "end of the page's drag" logged_since "$from" "[DRAG] page drag ended: dropEffect=copy"
wav=$(log_since "$from" | sed -n 's/.*\[DRAG\] page drag under way: //p' | tail -n 1)
[ -f "$wav" ] || fail "the drag carried no file: '$wav'"
case $(basename "$wav") in "$clip 93 BPM"*.wav) ;; *) fail "the drag carried $wav, not the loop of $clip at 93 BPM" ;; esac
echo "  the drag carried $wav"
imported_copy() { ls "$work/Beta/interchange/Beta/audiofiles/" | grep -F "$(basename "$wav" .wav)" > /dev/null; }
wait_for 30 "copy of the loop in the session's folder" imported_copy
shot 6-dropped-on-the-track

# Saved and quit from Ardour's Session menu.
saved_region() { grep -qF "<Region name=\"$(basename "$wav" .wav)\"" "$work/Beta/Beta.ardour"; }
click_at $SESSION_MENU
sleep 0.5
shot 7-session-menu
click_at $SAVE_ITEM
wait_for 30 "region in the saved session" saved_region
click_at $SESSION_MENU
sleep 0.5
click_at $QUIT_ITEM
ardour_gone() { ! kill -0 "$ardour_pid" 2> /dev/null; }
wait_for 60 "end of Ardour after Session > Quit" ardour_gone
wait "$ardour_pid" || echo "  Ardour ended with status $?"
nothing_left() { ! ps -eo sid= | grep -x " *$ardour_pid" > /dev/null; }
wait_for 30 "end of every process Ardour started" nothing_left
ardour_pid=

# The saved region: Ardour's copy of the dropped WAV, exactly as long as it.
python3 - "$work/Beta/Beta.ardour" "$wav" <<'PY' || fail "the saved region is not the dropped loop"
import os, struct, sys
import xml.etree.ElementTree as ET

def frames(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path
    at, align, rate = 12, None, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if kind == b"fmt ":
            rate, align = struct.unpack("<I", data[at + 12:at + 16])[0], struct.unpack("<H", data[at + 20:at + 22])[0]
        if kind == b"data":
            return size // align, rate
        at += 8 + size + (size & 1)
    raise AssertionError("no data chunk in " + path)

session_file, wav = sys.argv[1], sys.argv[2]
# Ardour keeps its copies of imported files in "interchange/<the session folder's name>/audiofiles".
session_folder = os.path.dirname(session_file)
folder = os.path.join(session_folder, "interchange", os.path.basename(session_folder), "audiofiles")
root = ET.parse(session_file).getroot()
rate = int(root.get("sample-rate"))
superclock = int(next(e.get("superclocks-per-second") for e in root.iter() if e.get("superclocks-per-second")))
sources = {s.get("id"): s.get("name") for s in root.find("Sources")}
playlist = next(p for p in root.find("Playlists") if p.get("name") == "Beta")
name = os.path.splitext(os.path.basename(wav))[0]
regions = [r for r in playlist.findall("Region") if r.get("name") == name]
assert len(regions) == 1, "%d regions named %s on the track" % (len(regions), name)
region = regions[0]
length, position = region.get("length").split("@")
assert length.startswith("a"), "the region's length is not in audio time: " + length
length_samples = int(length[1:]) * rate / superclock
wav_frames, wav_rate = frames(wav)
expected = round(32 * 60 / 93 * 48000)
print("  the plug-in's WAV: %d frames at %d Hz (32 beats at 93 BPM: %.2f)" % (wav_frames, wav_rate, 32 * 60 / 93 * 48000))
print("  the region on the track: length %s superclocks = %.3f samples at %d Hz, at %.0f samples"
      % (length[1:], length_samples, rate, int(position[1:]) * rate / superclock))
assert wav_rate == rate == 48000 and wav_frames == expected, "the WAV holds %d frames at %d Hz" % (wav_frames, wav_rate)
assert length_samples == wav_frames, "the region is %.3f samples long, the WAV %d" % (length_samples, wav_frames)
channel = 0
while region.get("source-%d" % channel):
    source = sources[region.get("source-%d" % channel)]
    copy = os.path.join(folder, source)
    assert os.path.isfile(copy), "no file for the region's source " + source
    copy_frames, copy_rate = frames(copy)
    print("  source %d: %s, %d frames at %d Hz" % (channel, os.path.relpath(copy, session_folder), copy_frames, copy_rate))
    assert source.startswith(name) and copy_frames == wav_frames and copy_rate == rate, source
    channel += 1
assert channel == 2, "the region has %d sources, the WAV is stereo" % channel
PY

grep -F "[HOST_TEMPO]" "$log" | sed 's/^/  log| /'
echo "took $(($(date +%s) - started)) s"
echo "PASS: a clip auditioned in time with Ardour and dropped on its track, saved as a region of the loop's exact length"
