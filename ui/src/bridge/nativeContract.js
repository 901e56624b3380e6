// The names of everything that crosses the bridge between the page and the plug-in, as the C++
// editor registers and emits them. One list, read by native.ts (which types each payload) and by
// the test stand-in of the web view (tests/support/bridgeStandIn.mjs), so the two cannot drift.
// Plain JavaScript so that the benchmark, which runs in Node without a build, can read it too.

/** Events the page sends to the plug-in. */
export const PAGE_EVENTS = [
  'startDrag',
  'dragEnded',
  'playElement',
  'stopPlayback',
  'setVolume',
  'completeOnboarding',
  'openUrl',
  'textInputFocused',
  'textInputBlurred',
  'pageTimings',
  'refreshLibrary',
  'beginVolumeGesture',
  'endVolumeGesture',
  'setKeepKey',
  'setProjectKey',
  'setPreviewKeyShift',
  'setEvenLoudness',
];

/** Native functions the page calls. */
export const NATIVE_FUNCTIONS = [
  'getWaveformPeaks',
  'prepareDrag',
  'getPlaybackState',
  'getUserData',
  'updateUserData',
  'getPluginState',
];

/** Events the plug-in sends to the page. */
export const PLUGIN_EVENTS = [
  'playbackProgress',
  'playbackStopped',
  'bpmChanged',
  'bpmMismatch',
  'volumeChanged',
  'previewTempoChanged',
  'libraryChanged',
  'playbackFailed',
  'dragFailed',
  'dragFitChanged',
  'globalSettingsChanged',
  'analysisProgress',
];

export const NATIVE_CONTRACT = { pageEvents: PAGE_EVENTS, nativeFunctions: NATIVE_FUNCTIONS, pluginEvents: PLUGIN_EVENTS };
