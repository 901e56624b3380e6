/**
 * The similar sounds of a clip: a view of its own, opened from a row and left with the back
 * button or ←, listing the clips the plug-in found nearest (nearest first) with the search and
 * filters applied on top. Pure, so it is tested without a browser.
 */
import type { AnalysisCount, SimilarAnswer } from '../bridge/analysis';
import { parseQuery } from '../library/query';
import type { Row, View } from '../library/rows';
import { compileCriteria, type ElementEntry, type Filters, type LibraryIndex } from '../library/search';

export type SimilarView = Extract<View, { kind: 'similar' }>;

/** The view a similar view was opened from, through any similar views opened from it. */
export function baseView(view: View): Exclude<View, SimilarView> {
  let v = view;
  while (v.kind === 'similar') v = v.from;
  return v;
}

/** The similar view of a clip, opened from `from`. */
export const similarView = (alcPath: string, from: View): SimilarView => ({ kind: 'similar', alcPath, from });

/**
 * The rows of a similar view: the answer's clips the library holds, in its order, those the
 * search and filters let through.
 */
export function similarRows(index: LibraryIndex, answer: SimilarAnswer | null, query: string, filters: Filters): Row[] {
  if (!answer) return [];
  const entries: ElementEntry[] = [];
  for (const e of answer.elements) {
    const entry = index.element(e.alcPath);
    if (entry) entries.push(entry);
  }
  const criteria = compileCriteria(parseQuery(query), filters);
  if (!criteria.active) return entries.map((e) => e.row);
  const kept = criteria.selectOrdinals(index, Int32Array.from(entries, (e) => e.ordinal));
  return Array.from(kept, (i) => index.elements[i].row);
}

/** What the similar view is waiting for or has. */
export type SimilarLoad =
  | { state: 'loading' }
  | { state: 'ready'; answer: SimilarAnswer }
  | { state: 'error' };

/**
 * What the similar view says above its rows (or in place of them):
 * - 'analysing': waiting, and the clip asked about is not analysed yet (the plug-in analyses it
 *   first);
 * - 'finding': waiting;
 * - 'none': the answer holds no clip;
 * - 'partial': an answer from part of the library (the rest is not analysed yet);
 * - 'complete': an answer from the whole library;
 * - 'error': no answer.
 */
export type SimilarNote = 'analysing' | 'finding' | 'none' | 'partial' | 'complete' | 'error';

/** @param queryAnalysed whether the clip asked about is known to be analysed (undefined: not
 * known) */
export function similarNote(load: SimilarLoad, queryAnalysed: boolean | undefined): SimilarNote {
  switch (load.state) {
    case 'loading':
      return queryAnalysed === false ? 'analysing' : 'finding';
    case 'error':
      return 'error';
    case 'ready':
      if (load.answer.elements.length === 0) return 'none';
      return load.answer.analysed < load.answer.total ? 'partial' : 'complete';
  }
}

/** Whether an answer should be asked for again now that the analysis has come this far: it was
 * made from part of the library, and the analysis has ended since. */
export function similarOutdated(load: SimilarLoad, progress: AnalysisCount | null): boolean {
  return (
    load.state === 'ready' &&
    progress !== null &&
    progress.total > 0 &&
    progress.analysed >= progress.total &&
    load.answer.analysed < load.answer.total
  );
}

/** Whether the analysis is under way: the counts are known and not every clip is done. */
export const analysing = (progress: AnalysisCount | null): progress is AnalysisCount =>
  progress !== null && progress.total > 0 && progress.analysed < progress.total;
