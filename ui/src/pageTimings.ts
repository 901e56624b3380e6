/**
 * The page's own account of how it opened, sent once to the plug-in as "pageTimings" when the
 * first list is on screen, so that the plug-in's log (and a benchmark reading it) can tell how
 * long a real window took. Only the Performance API's clock is used: marks set by the page
 * (`vokel:library-response-end` in `api.ts`, `vokel:first-list` in `App.tsx`) are read back
 * here, so the report is a pure function of what the browser recorded.
 */

/** Mark names the page sets while it opens. */
export const LIBRARY_RESPONSE_END = 'vokel:library-response-end';
export const FIRST_LIST = 'vokel:first-list';

/**
 * The "pageTimings" payload. `navigationStart` is wall-clock time (milliseconds since the Unix
 * epoch, `performance.timeOrigin`), comparable with the plug-in's clock; the others are
 * milliseconds after it. A mark that was never set is -1.
 */
export interface PageTimings {
  navigationStart: number;
  libraryResponseEnd: number;
  firstListPainted: number;
}

/** The part of `window.performance` read here. */
export interface TimingSource {
  readonly timeOrigin: number;
  getEntriesByName(name: string): ArrayLike<{ startTime: number }>;
}

const round = (ms: number) => Math.round(ms * 10) / 10;

function firstMark(source: TimingSource, name: string): number {
  const entries = source.getEntriesByName(name);
  return entries.length > 0 ? round(entries[0].startTime) : -1;
}

export function collectPageTimings(source: TimingSource): PageTimings {
  return {
    navigationStart: round(source.timeOrigin),
    libraryResponseEnd: firstMark(source, LIBRARY_RESPONSE_END),
    firstListPainted: firstMark(source, FIRST_LIST),
  };
}
