/**
 * What the window showed when it closed (section, open pack, search text, filters, selected row,
 * scroll position), kept through storage.ts and shown again when a window opens.
 */
import { useEffect, useRef } from 'preact/hooks';
import type { RefObject } from 'preact';
import type { View } from '../library/rows';
import { NO_FILTERS, type Filters } from '../library/search';
import { loadWindowState, saveWindowState } from './storage';
import { userDataActive } from './userData';

export interface WindowState {
  view: View;
  query: string;
  filters: Filters;
  selectedId: string | null;
  scrollTop: number;
}

export const FIRST_WINDOW: WindowState = { view: { kind: 'packs' }, query: '', filters: NO_FILTERS, selectedId: null, scrollTop: 0 };

const SECTIONS = ['packs', 'favourites', 'recent', 'about'] as const;

/** The stored value as a window state; anything odd in it takes the first window's value. */
export function readWindowState(value: unknown): WindowState {
  if (value === null || typeof value !== 'object') return FIRST_WINDOW;
  const o = value as Record<string, unknown>;
  const v = (o.view ?? {}) as Record<string, unknown>;
  const view: View =
    v.kind === 'pack' && typeof v.packId === 'string'
      ? { kind: 'pack', packId: v.packId }
      : (SECTIONS as readonly unknown[]).includes(v.kind)
        ? ({ kind: v.kind } as View)
        : FIRST_WINDOW.view;
  const f = (o.filters ?? {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  const tempo = (v: unknown) => {
    const n = Number(v);
    return isFinite(n) && n > 0 ? n : 0;
  };
  const scrollTop = Number(o.scrollTop);
  return {
    view,
    query: typeof o.query === 'string' ? o.query : '',
    filters: {
      categories: Array.isArray(f.categories) ? f.categories.filter((c): c is string => typeof c === 'string') : [],
      key: text(f.key),
      compatible: f.compatible === true,
      keepKeyless: f.keepKeyless === true,
      tempoMin: tempo(f.tempoMin),
      tempoMax: tempo(f.tempoMax),
      halfDouble: f.halfDouble === true,
      device: text(f.device),
    },
    selectedId: typeof o.selectedId === 'string' ? o.selectedId : null,
    scrollTop: isFinite(scrollTop) && scrollTop > 0 ? scrollTop : 0,
  };
}

/** The state the window opens with: the stored one inside the plug-in; a page in a plain browser
 * (the development server, the browser tests) starts afresh on each load. */
export const openingWindowState = (): WindowState =>
  userDataActive() ? readWindowState(loadWindowState()) : FIRST_WINDOW;

/**
 * Saves the window's state a moment after it changes (and after scrolling), and puts the list back
 * at its stored scroll position once the list is first on screen.
 */
export function useRememberedWindow(
  state: Omit<WindowState, 'scrollTop'>,
  listRef: RefObject<HTMLDivElement>,
  listShown: boolean,
  openedAt: WindowState,
): void {
  const latest = useRef(state);
  latest.current = state;
  const scrollTop = useRef(openedAt.scrollTop);
  const restored = useRef(openedAt.scrollTop === 0);
  const timer = useRef<ReturnType<typeof setTimeout>>();

  const schedule = () => {
    clearTimeout(timer.current);
    if (!userDataActive()) return;
    timer.current = setTimeout(() => saveWindowState({ ...latest.current, scrollTop: scrollTop.current }), 250);
  };

  useEffect(schedule, [state.view, state.query, state.filters, state.selectedId]);

  useEffect(() => {
    const list = listRef.current;
    if (!listShown || !list) return;
    if (!restored.current) {
      restored.current = true;
      list.scrollTop = openedAt.scrollTop;
    }
    const onScroll = () => {
      scrollTop.current = list.scrollTop;
      schedule();
    };
    list.addEventListener('scroll', onScroll, { passive: true });
    return () => list.removeEventListener('scroll', onScroll);
  }, [listShown, listRef.current]);

  useEffect(() => () => clearTimeout(timer.current), []);
}
