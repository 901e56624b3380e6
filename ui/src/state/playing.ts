/**
 * What the preview strip shows: the clip that plays (by its clip path, and the plug-in's name for
 * it) and its waveform. The position within the loop is not here: it changes 20 times a second,
 * so it lives in a `ProgressStore` that only the strip listens to: a progress event repaints
 * no row of the list (in the web view, that cost more than the rest of playing together).
 */

/** The playing path of a preview whose clip the plug-in could not name. */
export const UNKNOWN_CLIP = '?';

/** A preview moved to the project's key: from the clip's key to `to`, by `semitones`. */
export interface KeyChange {
  from: string;
  to: string;
  semitones: number;
}

export interface PlayingState {
  path: string | null;
  name: string;
  peaks: number[] | null;
  /** The shift the preview was started with (null: none, or not known to this page); a later
   * change of the project's key applies to the next preview only. */
  shift: KeyChange | null;
}

export type PlayingAction =
  | { type: 'start'; path: string; name: string; shift?: KeyChange | null }
  | { type: 'resume'; path: string; name: string; peaks: number[] | null }
  | { type: 'peaks'; path: string; peaks: number[] }
  | { type: 'stopped' };

export const NOTHING_PLAYS: PlayingState = { path: null, name: '', peaks: null, shift: null };

export function playingReducer(s: PlayingState, a: PlayingAction): PlayingState {
  switch (a.type) {
    case 'start':
      return { path: a.path, name: a.name, peaks: null, shift: a.shift ?? null };
    case 'resume':
      // A window opened while a preview plays: only when the page has started nothing itself.
      return s.path !== null ? s : { path: a.path || UNKNOWN_CLIP, name: a.name, peaks: a.peaks, shift: null };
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

/** The clock and timer a ProgressPacer runs on (the page's, or a test's). */
export interface PacerClock {
  now(): number;
  every(ms: number, fn: () => void): number;
  cancel(id: number): void;
}

const pageClock: PacerClock = {
  now: () => performance.now(),
  every: (ms, fn) => window.setInterval(fn, ms),
  cancel: (id) => window.clearInterval(id),
};

/**
 * The plug-in reports a preview's position a few times a second (each report costs the web
 * view's processes far more than the page's own work). In between, the pacer moves the position
 * on at the pace the reports show, in STEP_MS steps, so the waveform keeps moving. It follows
 * only a steady pace: two intervals in a row between MIN_GAP_MS and MAX_GAP_MS whose paces agree
 * within a quarter. Without a report for MAX_GAP_MS it holds the position (the host stopped, or
 * the preview ended). A report always wins over the pacer's own guess.
 */
export class ProgressPacer {
  static readonly STEP_MS = 100;
  static readonly MIN_GAP_MS = 100;
  static readonly MAX_GAP_MS = 600;

  private last: { t: number; p: number } | null = null;
  private pace = 0; // progress per millisecond; 0 while the pace is not steady
  private lastPace = 0;
  private timer = 0;

  constructor(
    readonly store: ProgressStore,
    private readonly clock: PacerClock = pageClock,
  ) {}

  report(progress: number): void {
    const t = this.clock.now();
    const gap = this.last ? t - this.last.t : 0;
    let pace = 0;
    if (this.last && gap >= ProgressPacer.MIN_GAP_MS && gap <= ProgressPacer.MAX_GAP_MS) {
      // A smaller position is taken as one wrap of the loop.
      const moved = progress >= this.last.p ? progress - this.last.p : progress + 1 - this.last.p;
      pace = moved / gap;
    }
    const steady = pace > 0 && this.lastPace > 0 && Math.abs(pace - this.lastPace) <= 0.25 * this.lastPace;
    this.lastPace = pace;
    this.pace = steady ? pace : 0;
    this.last = { t, p: progress };
    this.store.set(progress);
    if (this.pace > 0 && !this.timer) this.timer = this.clock.every(ProgressPacer.STEP_MS, () => this.step());
    else if (this.pace === 0) this.stopTimer();
  }

  /** Forgets the pace and shows `progress` (a stop, a new preview). */
  reset(progress = 0): void {
    this.stopTimer();
    this.last = null;
    this.pace = this.lastPace = 0;
    this.store.set(progress);
  }

  private step(): void {
    if (!this.last || this.pace === 0) return this.stopTimer();
    const since = this.clock.now() - this.last.t;
    if (since > ProgressPacer.MAX_GAP_MS) return this.stopTimer();
    this.store.set((this.last.p + this.pace * since) % 1);
  }

  private stopTimer(): void {
    if (this.timer) this.clock.cancel(this.timer);
    this.timer = 0;
  }
}
