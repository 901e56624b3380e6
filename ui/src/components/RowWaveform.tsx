import { useWaveform } from '../hooks/useAnalysis';
import { waveformPath } from '../state/waveforms';

/**
 * A clip's waveform from the analysis, small, in its row: one SVG path, made once per clip.
 * Nothing is drawn until it is known; a clip not analysed yet gets a muted mark, shown while the
 * analysis runs (the list says so with its class).
 */
export function RowWaveform({ alcPath, notAnalysed }: { alcPath: string; notAnalysed: string }) {
  const peaks = useWaveform(alcPath);
  if (peaks === undefined) return <span class="row-wave" aria-hidden="true" />;
  if (peaks === null) return <span class="row-wave is-unanalysed" title={notAnalysed} aria-hidden="true" />;
  return (
    <svg class="row-wave" viewBox={`0 0 ${peaks.length} 16`} preserveAspectRatio="none" aria-hidden="true" data-peaks={peaks.length}>
      <path d={waveformPath(peaks)} />
    </svg>
  );
}
