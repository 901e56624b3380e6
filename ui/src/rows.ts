/** The rows a view shows: pure, from the library index, the search state and the page's lists. */
import {
  elementMatches,
  hasFilters,
  packMatches,
  queryWords,
  type ElementEntry,
  type ElementRow,
  type Filters,
  type LibraryIndex,
  type PackEntry,
} from './search';

export type View =
  | { kind: 'packs' }
  | { kind: 'pack'; packId: string }
  | { kind: 'favourites' }
  | { kind: 'recent' }
  | { kind: 'about' };

export type Row =
  | { kind: 'header'; id: string; section: 'packs' | 'clips'; count: number }
  | { kind: 'pack'; id: string; entry: PackEntry }
  | ElementRow;

export const ROW_HEIGHT = { header: 30, pack: 68, element: 52 } as const;

export const heightOf = (row: Row): number => ROW_HEIGHT[row.kind];
export const keyOf = (row: Row): string => row.id;
export const packRowId = (packId: string) => 'p:' + packId;
export const elementRowId = (alcPath: string) => 'e:' + alcPath;

export const isSelectable = (row: Row | undefined): boolean => !!row && row.kind !== 'header';

export interface RowInput {
  index: LibraryIndex;
  view: View;
  query: string;
  filters: Filters;
  favourites: ReadonlySet<string>;
  recent: readonly string[];
}

const elementRows = (entries: readonly ElementEntry[]): Row[] => entries.map((entry) => entry.row);

/** What a search over every clip found, kept to narrow the next, longer query from. */
export interface SearchMemo {
  index: LibraryIndex;
  view: View;
  filters: Filters;
  folded: string;
  clips: ElementEntry[];
}

/** True when a search text or a filter is set. */
export function hasCriteria(query: string, filters: Filters): boolean {
  return queryWords(query).length > 0 || hasFilters(filters);
}

/**
 * The rows of a view. `memo` (optional, updated in place) makes typing fast: when the new query
 * only extends the previous one in the same view with the same filters, every clip it can match
 * was matched before, so only the previous matches are searched again.
 */
export function buildRows({ index, view, query, filters, favourites, recent }: RowInput, memo?: { last?: SearchMemo }): Row[] {
  const words = queryWords(query);
  const searching = words.length > 0 || hasFilters(filters);
  const pick = (entries: Iterable<ElementEntry | undefined>): ElementEntry[] => {
    const out: ElementEntry[] = [];
    for (const e of entries) if (e && (!searching || elementMatches(e, words, filters))) out.push(e);
    return out;
  };

  switch (view.kind) {
    case 'packs': {
      if (!searching)
        return index.packs.map((entry) => ({ kind: 'pack', id: packRowId(entry.pack.id), entry }));
      const packs = index.packs.filter((p) => packMatches(p, words, filters));
      const folded = words.join(' ');
      const last = memo?.last;
      const narrowing =
        last &&
        last.index === index &&
        last.view.kind === view.kind &&
        sameFilters(last.filters, filters) &&
        folded.startsWith(last.folded);
      const clips = pick(narrowing ? last.clips : index.elements);
      if (memo) memo.last = { index, view, filters, folded, clips };
      const rows: Row[] = [];
      if (packs.length) {
        rows.push({ kind: 'header', id: 'h:packs', section: 'packs', count: packs.length });
        for (const entry of packs) rows.push({ kind: 'pack', id: packRowId(entry.pack.id), entry });
      }
      if (clips.length) {
        rows.push({ kind: 'header', id: 'h:clips', section: 'clips', count: clips.length });
        rows.push(...elementRows(clips));
      }
      return rows;
    }
    case 'pack':
      return elementRows(pick(index.elementsOf(view.packId)));
    case 'favourites':
      return elementRows(pick([...favourites].map((p) => index.element(p))));
    case 'recent':
      return elementRows(pick(recent.map((p) => index.element(p))));
    case 'about':
      return [];
  }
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

const sameFilters = (a: Filters, b: Filters) => a.category === b.category && a.key === b.key && a.tempo === b.tempo;
