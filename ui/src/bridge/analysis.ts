/**
 * The plug-in's analysis of the library's clips, as the page asks for it: how far it has come
 * ("api/analysis.json"), the clips that sound most like one ("api/similar.json") and the rows'
 * waveforms ("api/waveforms.json"). Answers of the wrong shape read as their empty values.
 */

/** How many of the library's clips are analysed. */
export interface AnalysisCount {
  analysed: number;
  total: number;
}

/** A clip that sounds like the one asked about, and how unlike it is (0: the same). */
export interface SimilarClip {
  alcPath: string;
  distance: number;
}

export interface SimilarAnswer extends AnalysisCount {
  /** Nearest first; the clip asked about is not among them. */
  elements: SimilarClip[];
}

/** A row's waveform: the peak of each 64th of the clip, 0 to 255. */
export type Peaks = Uint8Array;

export const WAVEFORM_POINTS = 64;
/** The most clips one request for waveforms may name. */
export const WAVEFORMS_PER_REQUEST = 200;
/** How many similar clips the page asks for. */
export const SIMILAR_LIMIT = 50;

const count = (v: unknown): number | null =>
  typeof v === 'number' && Number.isFinite(v) && v >= 0 ? Math.floor(v) : null;

/** Two counts, `analysed` at most `total`; null for anything else. */
export function readAnalysisCount(json: unknown): AnalysisCount | null {
  if (json === null || typeof json !== 'object') return null;
  const o = json as Record<string, unknown>;
  const analysed = count(o.analysed);
  const total = count(o.total);
  if (analysed === null || total === null) return null;
  return { analysed: Math.min(analysed, total), total };
}

export function readSimilar(json: unknown): SimilarAnswer {
  const counts = readAnalysisCount(json) ?? { analysed: 0, total: 0 };
  const list = (json as { elements?: unknown } | null)?.elements;
  const elements: SimilarClip[] = [];
  for (const e of Array.isArray(list) ? list : []) {
    const o = e as Record<string, unknown> | null;
    if (!o || typeof o.alcPath !== 'string' || o.alcPath === '') continue;
    const distance = typeof o.distance === 'number' && Number.isFinite(o.distance) ? o.distance : Infinity;
    elements.push({ alcPath: o.alcPath, distance });
  }
  return { ...counts, elements };
}

/** The waveforms of an answer by clip; a waveform of the wrong length or with values outside
 * 0..255 is left out (as a clip not analysed is). */
export function readWaveforms(json: unknown): Map<string, Peaks> {
  const out = new Map<string, Peaks>();
  const list = (json as { waveforms?: unknown } | null)?.waveforms;
  for (const w of Array.isArray(list) ? list : []) {
    const o = w as Record<string, unknown> | null;
    if (!o || typeof o.alcPath !== 'string' || !Array.isArray(o.peaks) || o.peaks.length !== WAVEFORM_POINTS) continue;
    if (!o.peaks.every((p) => typeof p === 'number' && p >= 0 && p <= 255)) continue;
    out.set(o.alcPath, Uint8Array.from(o.peaks as number[]));
  }
  return out;
}

async function getJson(path: string, signal?: AbortSignal): Promise<unknown> {
  const response = await fetch(path, { cache: 'no-store', signal });
  if (!response.ok) throw new Error(`${path}: HTTP ${response.status}`);
  return response.json();
}

/** Clip paths are absolute and may hold any character: each is escaped whole. */
const pathParam = (alcPath: string) => 'alcPath=' + encodeURIComponent(alcPath);

export const similarUrl = (alcPath: string, limit = SIMILAR_LIMIT) => `api/similar.json?${pathParam(alcPath)}&limit=${limit}`;

export const waveformsUrl = (alcPaths: readonly string[]) => 'api/waveforms.json?' + alcPaths.map(pathParam).join('&');

export const fetchAnalysisCount = async (): Promise<AnalysisCount | null> => readAnalysisCount(await getJson('api/analysis.json'));

export const fetchSimilar = async (alcPath: string, signal?: AbortSignal): Promise<SimilarAnswer> =>
  readSimilar(await getJson(similarUrl(alcPath), signal));

export const fetchWaveforms = async (alcPaths: readonly string[]): Promise<Map<string, Peaks>> =>
  readWaveforms(await getJson(waveformsUrl(alcPaths)));
