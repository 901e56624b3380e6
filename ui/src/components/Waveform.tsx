/**
 * The loaded preview's peaks as mirrored bars, the played part in the accent colour. Drawn as one
 * SVG path per part so it scales with the strip and costs nothing per progress event but a clip
 * rectangle.
 */
export function Waveform({ peaks, progress }: { peaks: readonly number[] | null; progress: number }) {
  const n = peaks?.length ?? 0;
  if (!peaks || n === 0) return <div class="waveform is-empty" aria-hidden="true" />;
  let d = '';
  for (let i = 0; i < n; i++) {
    const h = Math.max(0.04, Math.min(1, peaks[i])) * 14;
    d += `M${i + 0.5} ${16 - h}V${16 + h}`;
  }
  return (
    <svg class="waveform" viewBox={`0 0 ${n} 32`} preserveAspectRatio="none" aria-hidden="true" data-peaks={n}>
      <defs>
        <clipPath id="wf-played">
          <rect x="0" y="0" width={n * progress} height="32" />
        </clipPath>
      </defs>
      <path d={d} class="wf-all" stroke-width="0.6" />
      <path d={d} class="wf-played" stroke-width="0.6" clip-path="url(#wf-played)" />
    </svg>
  );
}
