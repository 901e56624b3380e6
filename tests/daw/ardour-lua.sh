# Sourced by the Ardour tests. Prints the Lua that opens the session in folder $1
# (named Beta) on Ardour's Dummy engine, sets 93 BPM (a tempo no render has) and
# puts the plug-in on a new audio track "Beta"; it leaves `track` and `plugin` set.
session_with_plugin_lua() {
  cat <<LUA
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (load_session ("$1", "Beta"), "the session did not load")
local map = Temporal.TempoMap.fetch_writable ()
map:set_tempo (Temporal.Tempo (93, 93, 4), Temporal.timepos_t (0))
Temporal.TempoMap.update (map)
local track = Session:new_audio_track (1, 2, nil, 1, "Beta", -1, ARDOUR.TrackMode.Normal, true):front ()
local plugin = ARDOUR.LuaAPI.new_plugin (Session, "Vokel Plugin Beta", ARDOUR.PluginType.VST3, "")
assert (not plugin:isnil (), "Ardour could not instantiate the plug-in")
assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, "the track did not take the plug-in")
LUA
}
