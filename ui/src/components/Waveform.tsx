import { useMemo } from 'preact/hooks';
import { useProgress } from '../hooks/useProgress';
import type { ProgressStore } from '../state/playing';

/**
 * The loaded preview's peaks as mirrored bars, the played part in the accent colour. Drawn as one
 * SVG path per part so it scales with the strip. The path is built once per waveform; a progress
 * event only moves the clip rectangle's edge, bar by bar.
 */
export function Waveform({ peaks, progress }: { peaks: readonly number[] | null; progress: ProgressStore | null }) {
  const n = peaks?.length ?? 0;
  const d = useMemo(() => {
    let path = '';
    for (let i = 0; i < n; i++) {
      const h = Math.max(0.04, Math.min(1, peaks![i])) * 14;
      path += `M${i + 0.5} ${16 - h}V${16 + h}`;
    }
    return path;
  }, [peaks]);
  if (!peaks || n === 0 || !progress) return <div class="waveform is-empty" aria-hidden="true" />;
  return (
    <svg class="waveform" viewBox={`0 0 ${n} 32`} preserveAspectRatio="none" aria-hidden="true" data-peaks={n}>
      <defs>
        <clipPath id="wf-played">
          <PlayedPart store={progress} width={n} />
        </clipPath>
      </defs>
      <path d={d} class="wf-all" stroke-width="0.6" />
      <path d={d} class="wf-played" stroke-width="0.6" clip-path="url(#wf-played)" />
    </svg>
  );
}

function PlayedPart({ store, width }: { store: ProgressStore; width: number }) {
  // Whole bars: the edge moves (and the strip repaints) only when a bar is passed.
  const ref = useProgress<SVGRectElement>(store, (el, p) => {
    const bars = String(Math.round(width * p));
    if (el.getAttribute('width') !== bars) el.setAttribute('width', bars);
  });
  return <rect ref={ref} x="0" y="0" width={0} height="32" />;
}
