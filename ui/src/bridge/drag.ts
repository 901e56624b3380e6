/**
 * Dragging clips out of the page, as pure logic. A drag carries either the clips' own files or
 * their loops as audio (WAV files the plug-in writes at the host's tempo); a setting picks the
 * default and a held Ctrl or Alt flips it for one drag. The plug-in prepares the files of a drag
 * ahead of it (`prepareDrag`), because the page must fill a drag's data in the very `dragstart`
 * event; the answers are kept here, one per file name (see `dragKey`).
 */

import { asciiKey, fittedShift, type KeyFit } from '../library/music';
import type { LibraryElement, Renders } from './types';

export type DragKind = 'clip' | 'audio';

/** A clip a drag carries, as `prepareDrag` takes it: who it is, its renders, and for a loop as
 * audio the shift to the project's key (`semitones`) and the key it then is in (`key`, written
 * "F#m" for its file name; none for a clip without a key, or with "Keep key" off). */
export interface DragElement {
  alcPath: string;
  renders: Renders;
  semitones: number;
  key?: string;
}

/** The element of a drag of `el`, moved to the project's key as its preview is. */
export function dragElement(el: LibraryElement, fit: KeyFit): DragElement {
  const { semitones, key } = fittedShift(el.key, fit);
  const out: DragElement = { alcPath: el.alcPath, renders: el.renders, semitones };
  if (key !== null) out.key = asciiKey(key);
  return out;
}

/** The settings that change a loop's file beside the tempos (see `dragKey`'s `extras`). */
export const keyFitExtras = (fit: KeyFit) => ({ keepKey: fit.keepKey, projectKey: fit.projectKey ?? '' });

/** A clip whose file could not be made, and why (the plug-in's words). */
export interface DragError {
  alcPath: string;
  reason: string;
}

/** The plug-in's answer: the files, their percent-encoded `file://` URIs, and whether the page's
 * own drag carries them (Linux) or the plug-in starts the system's drag (macOS, Windows). When a
 * loop could not be made there are no files, and `errors` says which and why. */
export interface DragFiles {
  files: string[];
  uris: string[];
  pageDrag: boolean;
  errors: DragError[];
}

export interface Modifiers {
  ctrlKey?: boolean;
  altKey?: boolean;
}

const NO_FILES: DragFiles = { files: [], uris: [], pageDrag: false, errors: [] };

/**
 * What a drag carries until the user chooses: on Linux the loop as audio, since the clip files
 * are read by one DAW only, which has no Linux version; elsewhere the clip file. `os`: the
 * system information's operating system ("Linux", "Mac OSX 14.5", "Windows 11"; empty while
 * unknown).
 */
export function defaultDragKind(os: string): DragKind {
  return /^\s*linux/i.test(os) ? 'audio' : 'clip';
}

/** What a drag carries: the setting, flipped while Ctrl or Alt is held. */
export function dragKindFor(setting: DragKind, held: Modifiers): DragKind {
  const flip = held.ctrlKey === true || held.altKey === true;
  return flip === (setting === 'audio') ? 'clip' : 'audio';
}

/** Reads the plug-in's answer; anything of another shape reads as no files. Files and URIs are
 * kept only in pairs, so the two lists always match. */
export function readDragFiles(answer: unknown): DragFiles {
  if (answer === null || typeof answer !== 'object') return NO_FILES;
  const o = answer as Record<string, unknown>;
  const files = Array.isArray(o.files) ? o.files : [];
  const uris = Array.isArray(o.uris) ? o.uris : [];
  const pairs = files
    .map((f, i) => [f, uris[i]] as const)
    .filter((p): p is readonly [string, string] => typeof p[0] === 'string' && typeof p[1] === 'string' && p[0] !== '');
  const errors = (Array.isArray(o.errors) ? o.errors : [])
    .filter((e): e is Record<string, unknown> => e !== null && typeof e === 'object')
    .map((e) => ({ alcPath: typeof e.alcPath === 'string' ? e.alcPath : '', reason: typeof e.reason === 'string' ? e.reason : '' }));
  return { files: pairs.map((p) => p[0]), uris: pairs.map((p) => p[1]), pageDrag: o.pageDrag === true, errors };
}

/** A `text/uri-list` body: one URI a line, lines ended by CR LF (RFC 2483). */
export function uriListText(uris: readonly string[]): string {
  return uris.map((u) => u + '\r\n').join('');
}

/**
 * Everything that names a drag's files: the kind, the clips, the tempos the plug-in reports (the
 * preview tempo, and the host's last standard tempo from "bpmChanged") and `extras`, any other
 * setting that changes the written file: above all the plug-in's own account of what a loop is
 * made for ("dragFitChanged": the host's exact tempo and sample rate), so that a loop made for
 * 93.4 BPM or 44.1 kHz is never dragged into a project at 93.2 BPM or 48 kHz. A new such setting
 * goes into `extras` under a name of its own, and the files of the old value are not used.
 */
export interface DragKeyParts {
  kind: DragKind;
  paths: readonly string[];
  previewBpm: number;
  hostBpm: number;
  extras?: Readonly<Record<string, string | number | boolean>>;
}

/** One text per set of files; the order of `extras` does not matter. */
export function dragKey({ kind, paths, previewBpm, hostBpm, extras = {} }: DragKeyParts): string {
  const settings = Object.entries(extras).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return JSON.stringify([kind, previewBpm, hostBpm, settings, paths]);
}

/**
 * The answers of the plug-in, newest last; at most `limit` are kept. An empty answer (the plug-in
 * had nothing, or a newer `prepareDrag` superseded the call) counts as not prepared: the next
 * request asks again. Listeners hear of every answer, so a row waiting for its files can show
 * that they came.
 */
export class DragCache {
  private readonly entries = new Map<string, DragFiles | 'pending'>();
  private readonly listeners = new Set<(key: string) => void>();

  constructor(private readonly limit = 64) {}

  /** The prepared files (none when the answer was empty), or undefined while they are being
   * prepared or were never asked for. */
  get(key: string): DragFiles | undefined {
    const value = this.entries.get(key);
    return value === 'pending' ? undefined : value;
  }

  /** Whether `key` has been asked for and not answered yet. */
  pending(key: string): boolean {
    return this.entries.get(key) === 'pending';
  }

  /** Asks `prepare` once per key (again after a failed or empty answer). */
  request(key: string, prepare: () => Promise<DragFiles>): void {
    const known = this.entries.get(key);
    if (known === 'pending' || (known && known.files.length > 0)) return;
    this.entries.set(key, 'pending');
    while (this.entries.size > this.limit) this.entries.delete(this.entries.keys().next().value as string);
    // An answer for a key evicted meanwhile is dropped.
    const settle = (files: DragFiles | null) => {
      if (this.entries.get(key) !== 'pending') return;
      if (files) this.entries.set(key, files);
      else this.entries.delete(key);
      for (const l of [...this.listeners]) l(key);
    };
    prepare().then(settle, () => settle(null));
  }

  /** Calls `fn` with the key of each answer as it arrives; returns the unsubscribe. */
  onAnswer(fn: (key: string) => void): () => void {
    this.listeners.add(fn);
    return () => void this.listeners.delete(fn);
  }
}
