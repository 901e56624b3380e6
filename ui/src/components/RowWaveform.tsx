import type { Peaks } from '../bridge/analysis';
import { useWaveform } from '../hooks/useAnalysis';
import { waveformPath } from '../state/waveforms';

/**
 * A clip's waveform from the analysis, small: one SVG path, made once per clip. Nothing is drawn
 * until it is known (undefined); a clip not analysed yet (null) gets a muted mark, shown while
 * the analysis runs (the page says so with its class).
 */
export function WaveformMark({ peaks, notAnalysed }: { peaks: Peaks | null | undefined; notAnalysed: string }) {
  // Always the same elements, whatever the clip: a row that shows another clip (a scroll, a
  // keystroke) changes two attributes.
  return (
    <svg
      class={'row-wave' + (peaks === null ? ' is-unanalysed' : '')}
      viewBox="0 0 64 16"
      preserveAspectRatio="none"
      aria-hidden="true"
      data-peaks={peaks ? peaks.length : undefined}
    >
      {peaks === null && <title>{notAnalysed}</title>}
      <path d={peaks ? waveformPath(peaks) : ''} />
    </svg>
  );
}

/** The waveform of the clip a row shows, asked for while the row is on screen. */
export function RowWaveform({ alcPath, notAnalysed }: { alcPath: string; notAnalysed: string }) {
  return <WaveformMark peaks={useWaveform(alcPath)} notAnalysed={notAnalysed} />;
}
