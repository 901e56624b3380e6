/** The rows a view shows: pure, from the library index, the search state and the page's lists. */
import { narrows, parseQuery, remainder, type ParsedQuery } from './query';
import {
  asksAnything,
  compileCriteria,
  NO_FILTERS,
  sameFilters,
  type ElementEntry,
  type ElementRow,
  type Filters,
  type LibraryIndex,
  type PackEntry,
} from './search';
import { elementRank, sortBy, type SortKey } from './sort';
import { RowOffsets, type RowRun } from './RowOffsets';

export type View =
  | { kind: 'packs' }
  | { kind: 'pack'; packId: string }
  | { kind: 'favourites' }
  | { kind: 'recent' }
  | { kind: 'about' }
  /** The clips that sound most like one, opened from another view (see state/similar.ts). */
  | { kind: 'similar'; alcPath: string; from: View };

/** The views the sidebar names. */
export type Section = Exclude<View['kind'], 'pack' | 'similar'>;

export type Row =
  | { kind: 'header'; id: string; section: 'packs' | 'clips'; count: number }
  | { kind: 'pack'; id: string; entry: PackEntry }
  | ElementRow;

export const ROW_HEIGHT = { header: 30, pack: 68, element: 52 } as const;

export const heightOf = (row: Row): number => ROW_HEIGHT[row.kind];

/** The runs of the row lists built here, known as they are built (a search's list may hold tens
 * of thousands of rows: measuring them one by one at each keystroke would cost more). */
const runsOfList = new WeakMap<readonly Row[], RowRun[]>();

const built = (rows: Row[], runs: RowRun[]): Row[] => {
  runsOfList.set(rows, runs);
  return rows;
};
const run = (kind: Row['kind'], count: number): RowRun => ({ count, height: ROW_HEIGHT[kind] });

/** Where the rows of a list are. */
export function rowOffsets(rows: readonly Row[]): RowOffsets {
  const runs = runsOfList.get(rows);
  return runs ? new RowOffsets(runs) : RowOffsets.measure(rows, heightOf);
}
export const packRowId = (packId: string) => 'p:' + packId;

export const isSelectable = (row: Row | undefined): boolean => !!row && row.kind !== 'header';

export interface RowInput {
  index: LibraryIndex;
  view: View;
  query: string;
  filters: Filters;
  /** The library's order when not given. */
  sort?: SortKey;
  favourites: ReadonlySet<string>;
  recent: readonly string[];
}

const elementRows = (entries: readonly ElementEntry[]): Row[] =>
  built(
    entries.map((entry) => entry.row),
    [run('element', entries.length)],
  );

/** What a search over every clip found, kept to narrow the next, longer query from. The last
 * few are kept: a key-shaped word ("b") is matched as a whole word, and the next letter ("ba")
 * makes it a plain word again, which only an earlier search ("warm ") narrows. */
export interface SearchMemo {
  index: LibraryIndex;
  filters: Filters;
  sort: SortKey;
  parsed: ParsedQuery;
  /** The ordinals of the clips it found. */
  clips: Int32Array;
  /** The rows it showed, given back as they are when a query with the same matches comes again
   * (a trailing space, a deleted letter): the list then has nothing to redraw. */
  rows: Row[];
}

const MEMO_DEPTH = 8;

/** True when a search text or a filter is set. */
export function hasCriteria(query: string, filters: Filters): boolean {
  return asksAnything(parseQuery(query), filters);
}

/**
 * The rows of a view. `memo` (optional, updated in place) makes typing fast: when every clip the
 * new query can match was matched by a recent one (same filters and sort), only the fewest such
 * matches are searched again; a query with the same matches as a recent one takes its rows.
 */
export function buildRows(
  { index, view, query, filters, sort = 'library', favourites, recent }: RowInput,
  memo?: { recent: SearchMemo[] },
): Row[] {
  const parsed = parseQuery(query);
  const criteria = compileCriteria(parsed, filters);
  const pick = (entries: readonly ElementEntry[]): readonly ElementEntry[] =>
    criteria.active
      ? Array.from(criteria.selectOrdinals(index, Int32Array.from(entries, (e) => e.ordinal)), (i) => index.entry(i))
      : entries;
  const sorted = (entries: readonly ElementEntry[]) => sortBy(entries, elementRank(sort));

  switch (view.kind) {
    case 'packs': {
      const packs = index.sortedPacks(sort);
      if (!criteria.active)
        return built(
          packs.map((entry) => ({ kind: 'pack', id: packRowId(entry.pack.id), entry })),
          [run('pack', packs.length)],
        );
      const usable = (memo?.recent ?? []).filter(
        (m) => m.index === index && m.sort === sort && sameFilters(m.filters, filters) && narrows(m.parsed, parsed),
      );
      // Matches of each other's: the same matches.
      const same = usable.find((m) => narrows(parsed, m.parsed));
      if (same) {
        remember(memo!, same);
        return same.rows;
      }
      let from: SearchMemo | undefined;
      for (const m of usable) if (!from || m.clips.length < from.clips.length) from = m;
      // Clips an earlier search found already pass its words, filters and fields: only the rest
      // is tested again ("warm b" after "warm " tests the "b").
      const clips = from
        ? compileCriteria(remainder(parsed, from.parsed), NO_FILTERS).selectOrdinals(index, from.clips)
        : criteria.selectOrdinals(index, index.sortedOrdinals(sort));
      const found = criteria.selectPacks(packs);
      // Sized once: pushing tens of thousands of rows would grow (and copy) the array many times.
      const rows = new Array<Row>((found.length ? found.length + 1 : 0) + (clips.length ? clips.length + 1 : 0));
      let at = 0;
      if (found.length) {
        rows[at++] = { kind: 'header', id: 'h:packs', section: 'packs', count: found.length };
        for (const entry of found) rows[at++] = { kind: 'pack', id: packRowId(entry.pack.id), entry };
      }
      if (clips.length) {
        rows[at++] = { kind: 'header', id: 'h:clips', section: 'clips', count: clips.length };
        for (let i = 0; i < clips.length; i++) rows[at++] = index.row(clips[i]);
      }
      if (memo) remember(memo, { index, filters, sort, parsed, clips, rows });
      return built(rows, [
        run('header', found.length ? 1 : 0),
        run('pack', found.length),
        run('header', clips.length ? 1 : 0),
        run('element', clips.length),
      ]);
    }
    case 'pack':
      return elementRows(pick(sorted(index.elementsOf(view.packId))));
    case 'favourites':
      return elementRows(pick(sorted([...favourites].flatMap((p) => index.element(p) ?? []))));
    case 'recent':
      return elementRows(pick(sorted(recent.flatMap((p) => index.element(p) ?? []))));
    case 'about':
      return [];
    case 'similar':
      return []; // the plug-in's answer makes them: state/similar.ts
  }
}

/** Makes `entry` the most recent search, dropping the oldest beyond the memo's depth. */
function remember(memo: { recent: SearchMemo[] }, entry: SearchMemo): void {
  memo.recent = [...memo.recent.filter((m) => m !== entry).slice(1 - MEMO_DEPTH), entry];
}

/** The next selectable row from `from` in direction `delta` (skips headers, stops at the ends). */
export function moveSelection(rows: readonly Row[], from: number, delta: number): number {
  if (rows.length === 0) return -1;
  const step = delta < 0 ? -1 : 1;
  let target = from < 0 ? (step > 0 ? -1 : rows.length) : from;
  let remaining = Math.abs(delta);
  let last = from >= 0 && isSelectable(rows[from]) ? from : -1;
  while (remaining > 0) {
    target += step;
    if (target < 0 || target >= rows.length) break;
    if (isSelectable(rows[target])) {
      last = target;
      remaining--;
    }
  }
  return last >= 0 ? last : firstSelectable(rows, step > 0 ? 0 : rows.length - 1, step);
}

export function firstSelectable(rows: readonly Row[], start: number, step = 1): number {
  for (let i = start; i >= 0 && i < rows.length; i += step) if (isSelectable(rows[i])) return i;
  return -1;
}
