/**
 * What the preview strip shows: the clip that plays (by its clip path, and the plug-in's name for
 * it) and its waveform. The position within the loop is not here: it changes 20 times a second,
 * so it lives in a `ProgressStore` that only the strip listens to: a progress event repaints
 * no row of the list (in the web view, that cost more than the rest of playing together).
 */

/** The playing path of a preview whose clip the plug-in could not name. */
export const UNKNOWN_CLIP = '?';

export interface PlayingState {
  path: string | null;
  name: string;
  peaks: number[] | null;
}

export type PlayingAction =
  | { type: 'start'; path: string; name: string }
  | { type: 'resume'; path: string; name: string; peaks: number[] | null }
  | { type: 'peaks'; path: string; peaks: number[] }
  | { type: 'stopped' };

export const NOTHING_PLAYS: PlayingState = { path: null, name: '', peaks: null };

export function playingReducer(s: PlayingState, a: PlayingAction): PlayingState {
  switch (a.type) {
    case 'start':
      return { path: a.path, name: a.name, peaks: null };
    case 'resume':
      // A window opened while a preview plays: only when the page has started nothing itself.
      return s.path !== null ? s : { path: a.path || UNKNOWN_CLIP, name: a.name, peaks: a.peaks };
    case 'peaks':
      // An answer for a preview that has been replaced since is dropped.
      return s.path === a.path ? { ...s, peaks: a.peaks } : s;
    case 'stopped':
      return NOTHING_PLAYS;
  }
}

/** The playing preview's position, 0 to 1, for the few components that show it. */
export class ProgressStore {
  private value = 0;
  private listeners = new Set<(progress: number) => void>();

  get(): number {
    return this.value;
  }

  set(progress: number): void {
    if (progress === this.value) return;
    this.value = progress;
    for (const l of this.listeners) l(progress);
  }

  subscribe(fn: (progress: number) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }
}
