export function fakeWaveform(alcPath: string): number[];
export function fixtureAnalysis(
  library: () => unknown,
  analysed?: (alcPath: string, ordinal: number) => boolean,
): {
  counts(): { analysed: number; total: number };
  similar(params: URLSearchParams): { elements: { alcPath: string; distance: number }[]; analysed: number; total: number };
  waveforms(params: URLSearchParams): { waveforms: { alcPath: string; peaks: number[] }[] };
};
