/**
 * The host's tempo as the page knows it: the badge's value, whether it is off the standard render
 * tempos, and the notice that explains it. A reducer, so the rules run without a browser.
 *
 * "bpmMismatch" carries no tempo; the page asks the settings answer for the host's current one.
 * `asked` numbers every tempo event, so an answer that arrives after a newer event is ignored.
 */

/** The render tempos of the library; any other host tempo is a mismatch. */
export const STANDARD_TEMPOS = [120, 133, 145];

export interface TempoState {
  hostBpm: number;
  mismatch: boolean;
  noticeOpen: boolean;
  /** Counts bpmChanged and bpmMismatch events. */
  events: number;
}

export type TempoAction =
  | { type: 'settings'; bpm: number }
  | { type: 'bpmChanged'; bpm: number }
  | { type: 'bpmMismatch' }
  | { type: 'settingsAnswer'; asked: number; bpm: number }
  | { type: 'dismiss' };

export const INITIAL_TEMPO: TempoState = { hostBpm: 0, mismatch: false, noticeOpen: false, events: 0 };

export function tempoReducer(s: TempoState, a: TempoAction): TempoState {
  switch (a.type) {
    case 'settings':
      return { ...s, hostBpm: a.bpm, mismatch: s.mismatch || (a.bpm > 0 && !STANDARD_TEMPOS.includes(a.bpm)) };
    case 'bpmChanged':
      return { hostBpm: a.bpm, mismatch: false, noticeOpen: false, events: s.events + 1 };
    case 'bpmMismatch':
      return { ...s, mismatch: true, noticeOpen: true, events: s.events + 1 };
    case 'settingsAnswer':
      return a.asked === s.events && a.bpm > 0 ? { ...s, hostBpm: a.bpm } : s;
    case 'dismiss':
      return { ...s, noticeOpen: false };
  }
}

/** Whether the badge warns of the host's tempo and its notice may open: only when previews are
 * resampled. With the key kept they are stretched to any host tempo, so no tempo is off. */
export function tempoWarns(s: TempoState, keepKey: boolean): boolean {
  return s.mismatch && !keepKey;
}
