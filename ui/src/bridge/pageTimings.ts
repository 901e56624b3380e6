/**
 * The page's own account of how it opened, sent once to the plug-in as "pageTimings" when the
 * first list is on screen and the whole library can be searched, so that the plug-in's log (and a
 * benchmark reading it) can tell how long a real window took. Only the Performance API's clock is
 * used: marks set by the page (`vokel:library-response-end` in `api.ts`, `vokel:first-list` in
 * `App.tsx`, `vokel:library-searchable` in `useLibrary.ts`) are read back here, so the report is a
 * pure function of what the browser recorded.
 */

/** Mark names the page sets while it opens. */
export const LIBRARY_RESPONSE_END = 'vokel:library-response-end';
export const FIRST_LIST = 'vokel:first-list';
export const LIBRARY_SEARCHABLE = 'vokel:library-searchable';

/**
 * The "pageTimings" payload. `navigationStart` is wall-clock time (milliseconds since the Unix
 * epoch, `performance.timeOrigin`), comparable with the plug-in's clock; the others are
 * milliseconds after it. A mark that was never set is -1.
 */
export interface PageTimings {
  navigationStart: number;
  libraryResponseEnd: number;
  firstListPainted: number;
  /** Every clip of the whole library can be found by a search (its index is built). */
  librarySearchable: number;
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
    librarySearchable: firstMark(source, LIBRARY_SEARCHABLE),
  };
}

/** One key pressed in the search box, timed to the paint that shows its search. */
export interface KeystrokeTiming {
  key: string;
  /** Wall-clock time of that paint (ms since the Unix epoch, as `navigationStart`): a benchmark
   * that notes when it sent the key takes the difference. */
  paintedAt: number;
  /** From the page's first handler of the key to that paint (ms): the page's own part. */
  fromHandler: number;
  /** Of that, to the end of its input event (the search and render of the page run in it, ms),
   * and to the animation frame that paints it (then come style, layout and paint). */
  toRendered: number;
  toFrame: number;
  /** Of `toRendered`, the time the page spent building the list's rows (the search itself). */
  search: number;
  /** What the list shows then: its first heading ("Clips (1000)"), an empty state
   * ("no-results"), or the number of its rows. */
  shown: string;
}

/**
 * Times each key pressed in the search box to the paint that follows its search: the search and
 * its render run in the key's own task, and a task queued from the next animation frame runs
 * after that frame's paint (as the first-list mark is set). For the benchmark of keystrokes in
 * the plug-in's window (bench/keystroke-window.sh); the page has it only when built with
 * VITE_KEYSTROKE_TIMINGS=1. The key event's own time stamp is no use here: in WebKitGTK it comes
 * from the X server's clock, which is not the page's.
 */
let searchTime = 0;

/** Notes the time the last search took (App.tsx, only in the timed build). */
export function noteSearch(ms: number): void {
  searchTime += ms;
}

export function timeKeystrokes(inSearch: (target: EventTarget | null) => boolean, report: (timing: KeystrokeTiming) => void): void {
  let rendered = -1;
  // On the window, in the bubbling phase: after the search box's own handler and the render it
  // sets off (Preact renders in a microtask, which runs before the next listener).
  window.addEventListener('input', () => (rendered = performance.now()));
  window.addEventListener(
    'keydown',
    (e) => {
      if (!inSearch(e.target)) return;
      const handled = performance.now();
      rendered = -1;
      searchTime = 0;
      requestAnimationFrame(() => {
        const frame = performance.now();
        setTimeout(() => {
          const now = performance.now();
          report({
            key: e.key,
            paintedAt: round(performance.timeOrigin + now),
            fromHandler: round(now - handled),
            toRendered: round((rendered < 0 ? frame : rendered) - handled),
            toFrame: round(frame - handled),
            search: round(searchTime),
            shown: shown(),
          });
        }, 0);
      });
    },
    { capture: true },
  );
}

function shown(): string {
  const empty = document.querySelector('[data-empty]');
  if (empty) return empty.getAttribute('data-empty') ?? '';
  const heading = document.querySelector('.section-head');
  if (heading) return heading.textContent ?? '';
  return 'rows ' + (document.querySelector('li.vrow')?.getAttribute('aria-setsize') ?? '0');
}
