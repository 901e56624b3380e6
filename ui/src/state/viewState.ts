/**
 * What the list shows and where the user is in it: the section or open pack, the search text and
 * filters, the sort of each view, the selected row and the rows picked together with it (Shift,
 * Ctrl or Cmd). A reducer, so every transition is testable without a browser.
 */
import { packRowId, type Section, type View } from '../library/rows';
import { similarView } from './similar';
import { NO_FILTERS, type Filters } from '../library/search';
import { DEFAULT_SORTS, type SortKey, type SortedView } from '../library/sort';

export interface ViewState {
  view: View;
  query: string;
  filters: Filters;
  sorts: Record<SortedView, SortKey>;
  /** The row with the keyboard focus; null: the first selectable row. */
  selectedId: string | null;
  /** Row ids picked together (always holds `selectedId` when it is not empty). */
  picked: ReadonlySet<string>;
  /** Where a Shift range starts. */
  anchorId: string | null;
}

/** How a selection extends the picked rows. */
export type PickMode = 'only' | 'toggle' | 'range';

export type ViewAction =
  | { type: 'openPack'; packId: string }
  | { type: 'navigate'; section: Section }
  /** The clips that sound like this one, opened from the view shown. */
  | { type: 'similar'; alcPath: string }
  /** From a similar view back to the view it was opened from, its clip selected. */
  | { type: 'back' }
  | { type: 'query'; query: string }
  | { type: 'filters'; filters: Filters }
  | { type: 'clear' }
  | { type: 'sort'; sort: SortKey }
  /** `order`: the selectable row ids in list order (for ranges); `id` null clears the choice. */
  | { type: 'select'; id: string | null; mode?: PickMode; order?: readonly string[] };

const NONE: ReadonlySet<string> = new Set();

export function initialViewState(sorts: Partial<Record<SortedView, SortKey>> = {}): ViewState {
  return {
    view: { kind: 'packs' },
    query: '',
    filters: NO_FILTERS,
    sorts: { ...DEFAULT_SORTS, ...sorts },
    selectedId: null,
    picked: NONE,
    anchorId: null,
  };
}

/** The view whose sort applies ("about" has none). */
export const sortedViewOf = (view: View): SortedView | null =>
  view.kind === 'about' || view.kind === 'similar' ? null : view.kind;

const reset = (s: ViewState, selectedId: string | null = null): ViewState => ({
  ...s,
  selectedId,
  picked: NONE,
  anchorId: null,
});

export function viewReducer(s: ViewState, a: ViewAction): ViewState {
  switch (a.type) {
    case 'openPack':
      return reset({ ...s, view: { kind: 'pack', packId: a.packId } });
    case 'navigate': {
      const fromPack = s.view.kind === 'pack' ? s.view.packId : null;
      // Back in the pack list, the pack just left is selected.
      return reset({ ...s, view: { kind: a.section } as View }, a.section === 'packs' && fromPack ? packRowId(fromPack) : null);
    }
    case 'similar':
      return reset({ ...s, view: similarView(a.alcPath, s.view) });
    case 'back':
      return s.view.kind === 'similar' ? reset({ ...s, view: s.view.from }, 'e:' + s.view.alcPath) : s;
    case 'query':
      return reset({ ...s, query: a.query });
    case 'filters':
      return reset({ ...s, filters: a.filters });
    case 'clear':
      return reset({ ...s, query: '', filters: NO_FILTERS });
    case 'sort': {
      const v = sortedViewOf(s.view);
      return v ? { ...s, sorts: { ...s.sorts, [v]: a.sort } } : s;
    }
    case 'select':
      return select(s, a.id, a.mode ?? 'only', a.order ?? []);
  }
}

function select(s: ViewState, id: string | null, mode: PickMode, order: readonly string[]): ViewState {
  if (id === null) return reset(s);
  if (mode === 'toggle') {
    const picked = new Set(s.picked.size ? s.picked : s.selectedId ? [s.selectedId] : []);
    if (picked.has(id) && picked.size > 1) picked.delete(id);
    else picked.add(id);
    return { ...s, selectedId: id, picked, anchorId: id };
  }
  if (mode === 'range') {
    const anchor = s.anchorId ?? s.selectedId ?? id;
    const from = order.indexOf(anchor);
    const to = order.indexOf(id);
    if (from < 0 || to < 0) return { ...s, selectedId: id, picked: new Set([id]), anchorId: id };
    const [lo, hi] = from < to ? [from, to] : [to, from];
    return { ...s, selectedId: id, picked: new Set(order.slice(lo, hi + 1)), anchorId: anchor };
  }
  return { ...s, selectedId: id, picked: new Set([id]), anchorId: id };
}
