/**
 * What the plug-in plays, as the page learns it when its window opens (`getPlaybackState`): the
 * preview goes on while the window is closed, so a new page must show it and be able to stop it.
 */

export interface PlaybackState {
  playing: boolean;
  progress: number;
  /** The clip the preview belongs to ("" when the plug-in does not know it). */
  alcPath: string;
  name: string;
  /** The waveform, or null when there is none. */
  peaks: number[] | null;
}

export const NOT_PLAYING: PlaybackState = { playing: false, progress: 0, alcPath: '', name: '', peaks: null };

/** Reads the plug-in's answer; anything of another shape reads as nothing playing. */
export function readPlaybackState(answer: unknown): PlaybackState {
  if (answer === null || typeof answer !== 'object') return NOT_PLAYING;
  const o = answer as Record<string, unknown>;
  if (o.playing !== true) return NOT_PLAYING;
  const progress = Number(o.progress);
  const peaks = Array.isArray(o.peaks)
    ? o.peaks.map((v) => (typeof v === 'number' && isFinite(v) ? v : 0))
    : [];
  return {
    playing: true,
    progress: isFinite(progress) ? Math.min(1, Math.max(0, progress)) : 0,
    alcPath: typeof o.alcPath === 'string' ? o.alcPath : '',
    name: typeof o.name === 'string' ? o.name : '',
    peaks: peaks.length > 0 ? peaks : null,
  };
}
