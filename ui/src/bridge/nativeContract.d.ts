export declare const PAGE_EVENTS: readonly [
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
export declare const NATIVE_FUNCTIONS: readonly [
  'getWaveformPeaks',
  'prepareDrag',
  'getPlaybackState',
  'getUserData',
  'updateUserData',
  'getPluginState',
];
export declare const PLUGIN_EVENTS: readonly [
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
export type PageEventName = (typeof PAGE_EVENTS)[number];
export type NativeFunctionName = (typeof NATIVE_FUNCTIONS)[number];
export type PluginEventName = (typeof PLUGIN_EVENTS)[number];
export interface NativeContract {
  pageEvents: readonly string[];
  nativeFunctions: readonly string[];
  pluginEvents: readonly string[];
}
export declare const NATIVE_CONTRACT: NativeContract;
