import type { Peaks } from '../bridge/analysis';
import { useWaveform } from '../hooks/useAnalysis';
import { waveformPath } from '../state/waveforms';

/**
 * A clip's waveform from the analysis, small: one SVG path, made once per clip. Nothing is drawn
 * until it is known (undefined); a clip not analysed yet (null) gets a muted mark, shown while
 * the analysis runs (the page says so with its class).
 */
export function WaveformMark({ peaks, notAnalysed }: { peaks: Peaks | null | undefined; notAnalysed: string }) {
  if (peaks === undefined) return <span class="row-wave" aria-hidden="true" />;
  if (peaks === null) return <span class="row-wave is-unanalysed" title={notAnalysed} aria-hidden="true" />;
  return (
    <svg class="row-wave" viewBox={`0 0 ${peaks.length} 16`} preserveAspectRatio="none" aria-hidden="true" data-peaks={peaks.length}>
      <path d={waveformPath(peaks)} />
    </svg>
  );
}

/** The waveform of the clip a row shows, asked for while the row is on screen. */
export function RowWaveform({ alcPath, notAnalysed }: { alcPath: string; notAnalysed: string }) {
  return <WaveformMark peaks={useWaveform(alcPath)} notAnalysed={notAnalysed} />;
}
