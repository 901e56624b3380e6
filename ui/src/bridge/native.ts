/**
 * The page's side of the contract with the plug-in: every event the page sends, the native
 * functions it calls and every event the plug-in sends back, named exactly as the C++ editor
 * registers and emits them. Everything goes through JUCE's own JavaScript bridge
 * (juce-framework-frontend), which posts to and receives from `window.__JUCE__.backend`.
 *
 * Outside the plug-in (a plain browser) JUCE's bridge installs a placeholder backend, so sends go
 * nowhere and no events arrive; the page still works as a browser.
 */
import { getNativeFunction } from 'juce-framework-frontend';
import { readSettings } from './api';
import type { KeystrokeTiming, PageTimings } from './pageTimings';
import { readDragFiles, type DragElement, type DragFiles, type DragKind } from './drag';
import { readPlaybackState, type PlaybackState } from '../state/playback';
import { isProjectKey, type ProjectKey } from '../library/music';
import type { GlobalSettings, Renders } from './types';
import { readAnalysisCount, type AnalysisCount } from './analysis';
import type { NativeFunctionName, PageEventName, PluginEventName } from './nativeContract';

/** Payloads of the events the plug-in sends to the page. */
export interface PlaybackProgressPayload {
  progress: number;
}
export interface BpmChangedPayload {
  bpm: number;
}

/** What each event the page sends carries. Keyed by the shared list of names, so a name missing
 * here or misspelt is a type error. */
export interface PageEventPayloads {
  startDrag: { alcPath: string; files?: readonly string[] };
  dragEnded: { dropEffect: string };
  playElement: { renders: Renders; alcPath?: string; name?: string };
  stopPlayback: Record<string, never>;
  setVolume: { volume: number };
  completeOnboarding: Record<string, never>;
  openUrl: { url: string };
  textInputFocused: Record<string, never>;
  textInputBlurred: Record<string, never>;
  pageTimings: PageTimings | { keystroke: KeystrokeTiming };
  refreshLibrary: Record<string, never>;
  beginVolumeGesture: Record<string, never>;
  endVolumeGesture: Record<string, never>;
  setKeepKey: { keepKey: boolean };
  setProjectKey: { projectKey: string };
  setPreviewKeyShift: { semitones: number };
  setEvenLoudness: { evenLoudness: boolean };
}

/** What each event of the plug-in carries, once read (see the `on…` functions below). */
export interface PluginEventPayloads {
  playbackProgress: PlaybackProgressPayload;
  playbackStopped: void;
  bpmChanged: BpmChangedPayload;
  bpmMismatch: void;
  volumeChanged: { volume: number };
  previewTempoChanged: { bpm: number; hostPlaying: boolean };
  libraryChanged: void;
  playbackFailed: { alcPath: string; reason: PlaybackFailureReason };
  dragFailed: { alcPath: string; reason: string };
  dragFitChanged: { fit: string };
  globalSettingsChanged: SettingsChange;
  analysisProgress: AnalysisCount;
}

// Both maps name exactly the shared lists' names.
type Exactly<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
export const PAYLOADS_MATCH_NAMES: [
  Exactly<keyof PageEventPayloads, PageEventName>,
  Exactly<keyof PluginEventPayloads, PluginEventName>,
] = [true, true];

type Listener<T> = (payload: T) => void;

function backend() {
  return window.__JUCE__?.backend;
}

function send<K extends PageEventName>(eventId: K, payload: PageEventPayloads[K]): void {
  backend()?.emitEvent(eventId, payload);
}

// JUCE's Backend.removeEventListener does not remove anything (it passes its token on in the
// wrong shape), so each event name is registered with the bridge once and fanned out here.
const listeners = new Map<string, Set<Listener<unknown>>>();

function subscribe<T>(eventId: PluginEventName, fn: Listener<T>): () => void {
  let set = listeners.get(eventId);
  if (!set) {
    const created = new Set<Listener<unknown>>();
    listeners.set(eventId, created);
    set = created;
    backend()?.addEventListener(eventId, (payload) => {
      for (const l of [...created]) l(payload);
    });
  }
  set.add(fn as Listener<unknown>);
  return () => {
    set!.delete(fn as Listener<unknown>);
  };
}

// ---- Events the page sends ------------------------------------------------------------------

/**
 * A drag of an element has started. `files` (optional): what it carries, as `prepareDrag`
 * answered; without it, the clip file. On Linux the page's own drag carries the files and this
 * tells the plug-in; elsewhere the plug-in starts the operating system's drag.
 */
export function startDrag(alcPath: string, files?: readonly string[]): void {
  send('startDrag', files ? { alcPath, files } : { alcPath });
}

/** The page's own drag (Linux) has ended; `dropEffect` is "none" when nothing took it. */
export function dragEnded(dropEffect: string): void {
  send('dragEnded', { dropEffect });
}

/** Who a preview is, so that a window opened later can show it. */
export interface PlayedElement {
  alcPath: string;
  name: string;
}

/** Load and play an element's preview; `renders` is the element's object from the library JSON. */
export function playElement(renders: Renders, element?: PlayedElement): void {
  send('playElement', element ? { renders, alcPath: element.alcPath, name: element.name } : { renders });
  keepTextInputFocus();
}

/**
 * Whether previews keep their key at any host tempo (the plug-in stretches the loop) or play
 * faster or slower with their pitch; the plug-in saves it in its settings ("keepKey").
 */
export function setKeepKey(keepKey: boolean): void {
  send('setKeepKey', { keepKey });
}

/**
 * The key of this instance's project (null: none), which the plug-in keeps in its state, so each
 * project has its own. Sent when the user picks one, and when the plug-in has none yet (a new
 * instance) with the user's last choice.
 */
export function setProjectKey(key: ProjectKey | null): void {
  send('setProjectKey', { projectKey: key ?? '' });
}

/** The pitch shift, in whole semitones (-6 to 6), of the previews played after this: what moves
 * a clip to the project's key (see `keyShift` in music.ts). Sent before each "playElement". */
export function setPreviewKeyShift(semitones: number): void {
  send('setPreviewKeyShift', { semitones });
}

/** Whether previews play at one loudness (the plug-in saves it in its settings, "evenLoudness"). */
export function setEvenLoudness(evenLoudness: boolean): void {
  send('setEvenLoudness', { evenLoudness });
}

/** Stop the preview. */
export function stopPlayback(): void {
  send('stopPlayback', {});
  keepTextInputFocus();
}

/** Set the preview volume, 0 to 1. */
export function setVolume(volume: number): void {
  send('setVolume', { volume });
}

/**
 * The user has taken hold of the volume slider (pressed it, or a key step begins): the host
 * records the "volume" parameter's automation from here (touch, latch) until
 * `endVolumeGesture`. Every begin is followed by one end.
 */
export function beginVolumeGesture(): void {
  send('beginVolumeGesture', {});
}

/** The user has let go of the volume slider. */
export function endVolumeGesture(): void {
  send('endVolumeGesture', {});
}

/** Mark the onboarding as done; the plug-in saves it in the global settings. */
export function completeOnboarding(): void {
  send('completeOnboarding', {});
}

/**
 * Scan the library folder again; "libraryChanged" follows when the new library is in use. False
 * when no plug-in listens (a plain browser): the caller asks for the library itself.
 */
export function refreshLibrary(): boolean {
  if (!insidePlugin()) return false;
  send('refreshLibrary', {});
  return true;
}

/** Open an address in the user's default browser. */
export function openUrl(url: string): void {
  send('openUrl', { url });
}

/** The page's opening times, once, when the first list is on screen, or a keystroke's timing
 * (see pageTimings.ts). */
export function pageTimings(timings: PageTimings | { keystroke: KeystrokeTiming }): void {
  send('pageTimings', timings);
}

/** A text field has the focus: the plug-in lets keys reach the page. */
export function textInputFocused(): void {
  send('textInputFocused', {});
}

/** No text field has the focus any more. */
export function textInputBlurred(): void {
  send('textInputBlurred', {});
}

/**
 * The plug-in clears its text-input flag when it receives "playElement" or "stopPlayback". When
 * those come from the search field (Enter, or the arrows with auto-audition), the field still has
 * the focus, so the flag is set again; otherwise typing would go to the host.
 */
function keepTextInputFocus(): void {
  const el = document.activeElement;
  if (el instanceof HTMLInputElement && el.type === 'text') textInputFocused();
}

// ---- Native functions -----------------------------------------------------------------------

/** Whether a plug-in answers the page (false in a plain browser). */
export function insidePlugin(): boolean {
  return window.__JUCE__?.initialisationData?.['__juce__functions']?.includes('getPluginState') === true;
}

const functions = new Map<string, (...args: unknown[]) => Promise<unknown>>();

/** Calls a native function; undefined when the plug-in has none of that name (a plain browser). */
async function callNative(name: NativeFunctionName, ...args: unknown[]): Promise<unknown> {
  if (!window.__JUCE__?.initialisationData?.['__juce__functions']?.includes(name)) return undefined;
  let fn = functions.get(name);
  if (!fn) {
    fn = getNativeFunction(name);
    functions.set(name, fn);
  }
  return fn(...args);
}

/** The waveform peaks of the preview loaded last (128 values 0..1), or [] before any load. */
export async function getWaveformPeaks(): Promise<number[]> {
  const result = await callNative('getWaveformPeaks');
  return Array.isArray(result) ? result.map((v) => (typeof v === 'number' && isFinite(v) ? v : 0)) : [];
}

/** Gets the files of a drag ready: the clips' files, or their loops as WAV files at the host's
 * tempo ("audio"; a clip without renders gives its clip file). */
export async function prepareDrag(elements: DragElement[], as: DragKind): Promise<DragFiles> {
  return readDragFiles(await callNative('prepareDrag', { elements, as }));
}

/** What plays now: asked when the page opens, since previews go on while the window is closed. */
export async function getPlaybackState(): Promise<PlaybackState> {
  return readPlaybackState(await callNative('getPlaybackState'));
}

/** The plug-in's user-data store (see userData.ts): an object, or undefined without the function. */
export async function getUserData(): Promise<unknown> {
  return callNative('getUserData');
}

/** Changes the store by operations; answers the store's content after them. */
export async function updateUserData(changes: object): Promise<unknown> {
  return callNative('updateUserData', changes);
}

/** What the window shows from the plug-in when it opens. */
export interface PluginState {
  /** The "volume" parameter, 0 to 1. */
  volume: number;
  /** The tempo previews play at now (see onPreviewTempoChanged). */
  previewBpm: number;
  hostPlaying: boolean;
  /** What a loop dragged as audio is made for now (see onDragFitChanged); '' when unknown. */
  dragFit: string;
  /** The project key this instance keeps (null: none, as chosen; a key the page does not know
   * counts as none), or undefined while it has none at all: a new instance, or one saved before
   * instances kept their key. */
  projectKey: ProjectKey | null | undefined;
}

/** The plug-in's volume parameter, preview tempo and project key; null without the function (a
 * plain browser). */
export async function getPluginState(): Promise<PluginState | null> {
  const answer = await callNative('getPluginState');
  if (answer === null || typeof answer !== 'object') return null;
  const o = answer as Record<string, unknown>;
  const volume = Number(o.volume);
  const bpm = Number(o.previewBpm);
  return {
    volume: isFinite(volume) ? Math.min(1, Math.max(0, volume)) : 0.8,
    previewBpm: isFinite(bpm) && bpm > 0 ? Math.round(bpm) : 0,
    hostPlaying: o.hostPlaying === true,
    dragFit: typeof o.dragFit === 'string' ? o.dragFit : '',
    projectKey: typeof o.projectKey === 'string' ? (isProjectKey(o.projectKey) ? o.projectKey : null) : undefined,
  };
}

// ---- Events the plug-in sends ---------------------------------------------------------------

/** Sent every 50 ms while a preview plays: its position in the loop, 0 to 1. */
export function onPlaybackProgress(fn: Listener<PlaybackProgressPayload>): () => void {
  return subscribe<unknown>('playbackProgress', (p) => {
    const progress = Number((p as Partial<PlaybackProgressPayload> | null)?.progress);
    fn({ progress: isFinite(progress) ? Math.min(1, Math.max(0, progress)) : 0 });
  });
}

/** Sent once when playback has ended. */
export function onPlaybackStopped(fn: () => void): () => void {
  return subscribe('playbackStopped', () => fn());
}

/** Sent when the host moved to a standard render tempo (120, 133 or 145). */
export function onBpmChanged(fn: Listener<BpmChangedPayload>): () => void {
  return subscribe<unknown>('bpmChanged', (p) => {
    const bpm = Number((p as Partial<BpmChangedPayload> | null)?.bpm);
    if (isFinite(bpm) && bpm > 0) fn({ bpm: Math.round(bpm) });
  });
}

/** Sent when the host moved to any other tempo. */
export function onBpmMismatch(fn: () => void): () => void {
  return subscribe('bpmMismatch', () => fn());
}

/** Sent when the "volume" parameter changed (host automation, another window): 0 to 1. */
export function onVolumeChanged(fn: Listener<{ volume: number }>): () => void {
  return subscribe<unknown>('volumeChanged', (p) => {
    const volume = Number((p as { volume?: unknown } | null)?.volume);
    if (isFinite(volume)) fn({ volume: Math.min(1, Math.max(0, volume)) });
  });
}

/** Sent when the tempo previews play at changed: the host's while its transport rolls (the loop
 * is resampled to it), else the playing render's own. */
export function onPreviewTempoChanged(fn: Listener<{ bpm: number; hostPlaying: boolean }>): () => void {
  return subscribe<unknown>('previewTempoChanged', (p) => {
    const o = (p ?? {}) as { bpm?: unknown; hostPlaying?: unknown };
    const bpm = Number(o.bpm);
    if (isFinite(bpm) && bpm > 0) fn({ bpm: Math.round(bpm), hostPlaying: o.hostPlaying === true });
  });
}

/** Sent when a rescan of the library folder is in use: the page asks for the library again. */
export function onLibraryChanged(fn: () => void): () => void {
  return subscribe('libraryChanged', () => fn());
}

/** The global settings as "api/global-settings.json" has them, without the host's tempo. */
export type SettingsChange = Omit<GlobalSettings, 'currentHostBpm'>;

/** Sent when a global setting changed, in this window or another instance's: all of them, read
 * as the settings answer is (missing keys give their defaults). Anything but an object is
 * ignored. */
export function onGlobalSettingsChanged(fn: Listener<SettingsChange>): () => void {
  return subscribe<unknown>('globalSettingsChanged', (p) => {
    if (p === null || typeof p !== 'object' || Array.isArray(p)) return;
    const { onboardingCompleted, sidebarSide, theme, language, keepKey, evenLoudness } = readSettings(p);
    fn({ onboardingCompleted, sidebarSide, theme, language, keepKey, evenLoudness });
  });
}

/** Why a preview could not start. */
export type PlaybackFailureReason = 'noRenders' | 'missingFile' | 'decodeFailed';

/** Sent when a clip's preview could not start; what played before plays on. */
/** Sent when a drag could not carry its files (a prepared loop that can no longer be put in
 * place, a file that is gone): the row of `alcPath` says why. */
export function onDragFailed(fn: Listener<{ alcPath: string; reason: string }>): () => void {
  return subscribe<unknown>('dragFailed', (p) => {
    const o = (p ?? {}) as { alcPath?: unknown; reason?: unknown };
    fn({ alcPath: typeof o.alcPath === 'string' ? o.alcPath : '', reason: typeof o.reason === 'string' ? o.reason : '' });
  });
}

/** Sent when what a loop dragged as audio is made for changed (the host's exact tempo, its
 * sample rate, "Keep key"): loops prepared for another fit are not dragged. */
export function onDragFitChanged(fn: Listener<{ fit: string }>): () => void {
  return subscribe<unknown>('dragFitChanged', (p) => {
    const fit = (p as { fit?: unknown } | null)?.fit;
    if (typeof fit === 'string') fn({ fit });
  });
}

export function onPlaybackFailed(fn: Listener<{ alcPath: string; reason: PlaybackFailureReason }>): () => void {
  return subscribe<unknown>('playbackFailed', (p) => {
    const o = (p ?? {}) as { alcPath?: unknown; reason?: unknown };
    const reason = o.reason === 'noRenders' || o.reason === 'missingFile' ? o.reason : 'decodeFailed';
    fn({ alcPath: typeof o.alcPath === 'string' ? o.alcPath : '', reason });
  });
}

/** Sent while the library's clips are analysed (at most twice a second) and once when it ends
 * (`analysed` == `total`). A payload that is not two counts is ignored. */
export function onAnalysisProgress(fn: Listener<AnalysisCount>): () => void {
  return subscribe<unknown>('analysisProgress', (p) => {
    const count = readAnalysisCount(p);
    if (count) fn(count);
  });
}
