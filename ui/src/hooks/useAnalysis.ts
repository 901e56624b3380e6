import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import { fetchAnalysisCount, fetchSimilar, fetchWaveforms, type AnalysisCount, type Peaks } from '../bridge/analysis';
import * as native from '../bridge/native';
import { similarOutdated, type SimilarLoad } from '../state/similar';
import { WaveformCache } from '../state/waveforms';

/** The page's one cache of the rows' waveforms. */
export const waveforms = new WaveformCache(fetchWaveforms);

/**
 * How far the analysis of the library has come: "api/analysis.json" when the page opens and
 * when the library changed, then each "analysisProgress". Null while unknown (a plug-in
 * without the route). Clips not analysed before are asked for again as more are done.
 */
export function useAnalysis(): AnalysisCount | null {
  const [progress, setProgress] = useState<AnalysisCount | null>(null);
  const last = useRef<AnalysisCount | null>(null);
  useEffect(() => {
    const take = (count: AnalysisCount | null) => {
      if (!count) return;
      const before = last.current;
      last.current = count;
      if (before && count.analysed > before.analysed) waveforms.analysisAdvanced();
      setProgress(count);
    };
    const ask = () => fetchAnalysisCount().then(take, () => {});
    ask();
    const offs = [
      native.onAnalysisProgress(take),
      native.onLibraryChanged(() => {
        waveforms.clear();
        ask();
      }),
    ];
    return () => offs.forEach((off) => off());
  }, []);
  return progress;
}

/** The waveform of a clip while a row shows it: its peaks, null when it is not analysed, or
 * undefined until known (or for no clip). */
export function useWaveform(alcPath: string | null): Peaks | null | undefined {
  const [, changed] = useReducer((n: number) => n + 1, 0);
  useEffect(() => (alcPath === null ? undefined : waveforms.watch(alcPath, () => changed(0))), [alcPath]);
  return alcPath === null ? undefined : waveforms.get(alcPath);
}

/** The similar sounds of a clip (null: none asked for), asked again once the analysis that the
 * answer was made during has ended. */
export function useSimilar(alcPath: string | null, progress: AnalysisCount | null): SimilarLoad {
  const [load, setLoad] = useState<{ path: string | null; load: SimilarLoad }>({ path: null, load: { state: 'loading' } });
  const [asked, ask] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    if (alcPath === null) return;
    const abort = new AbortController();
    setLoad((before) => (before.path === alcPath && asked > 0 ? before : { path: alcPath, load: { state: 'loading' } }));
    fetchSimilar(alcPath, abort.signal).then(
      (answer) => setLoad({ path: alcPath, load: { state: 'ready', answer } }),
      () => abort.signal.aborted || setLoad({ path: alcPath, load: { state: 'error' } }),
    );
    return () => abort.abort();
  }, [alcPath, asked]);
  const current: SimilarLoad = load.path === alcPath ? load.load : { state: 'loading' };
  const outdated = similarOutdated(current, progress);
  useEffect(() => {
    if (outdated) ask(0);
  }, [outdated]);
  return current;
}
