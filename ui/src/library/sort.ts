/**
 * Sort orders of the lists. "library" is the order of the library itself (packs by folder, clips
 * as the scanner lists them; for recently played: most recent first). "newest" puts the packs whose
 * folders changed last first (a pack just installed), and clips by their pack's date.
 *
 * Sorting every clip of a large library takes a while, so `LibraryIndex` sorts each order once
 * and searches then walk the sorted list: a keystroke never sorts.
 */
import { clipTitle } from './clipName';
import { keyRank } from './music';
import { fold } from './fold';
import type { LibraryElement, LibraryPack } from '../bridge/types';

export const SORT_KEYS = ['library', 'name', 'tempo', 'key', 'pack', 'newest'] as const;
export type SortKey = (typeof SORT_KEYS)[number];

/** The views that keep a sort of their own. */
export type SortedView = 'packs' | 'pack' | 'favourites' | 'recent';

export const DEFAULT_SORTS: Record<SortedView, SortKey> = {
  packs: 'library',
  pack: 'library',
  favourites: 'library',
  recent: 'library',
};

export const isSortKey = (v: unknown): v is SortKey => typeof v === 'string' && (SORT_KEYS as readonly string[]).includes(v);

type Rank<T> = (entry: T) => string | number;

/** What the orders read of a clip (an `ElementEntry` of search.ts) and of a pack. */
interface SortedClip {
  element: LibraryElement;
  pack: LibraryPack;
  tempo: number;
}
interface SortedPack {
  pack: LibraryPack;
}

/** Missing tempos and keys sort last. */
const tempoRank = (bpm: number) => (bpm > 0 ? bpm : Infinity);
const keyOrder = (key: string | null) => (key ? keyRank(key) : Infinity);

export function elementRank(key: SortKey): Rank<SortedClip> | null {
  switch (key) {
    case 'library':
      return null;
    case 'name':
      return (e) => fold(clipTitle(e.element));
    case 'tempo':
      return (e) => tempoRank(e.tempo);
    case 'key':
      return (e) => keyOrder(e.element.key);
    case 'pack':
      return (e) => fold(e.pack.name);
    case 'newest':
      return (e) => -e.pack.modified;
  }
}

export function packRank(key: SortKey): Rank<SortedPack> | null {
  switch (key) {
    case 'library':
      return null;
    case 'name':
    case 'pack':
      return (p) => fold(p.pack.name);
    case 'tempo':
      return (p) => tempoRank(p.pack.bpm);
    case 'key':
      return (p) => keyOrder(p.pack.key);
    case 'newest':
      return (p) => -p.pack.modified;
  }
}

/** A sorted copy by rank (each rank computed once), ties in the given order; the list itself
 * when there is no rank (the library's order). */
export function sortBy<T>(entries: readonly T[], rank: Rank<T> | null): readonly T[] {
  if (!rank) return entries;
  const ranks = entries.map(rank);
  const order = entries.map((_, i) => i);
  order.sort((a, b) => (ranks[a] < ranks[b] ? -1 : ranks[a] > ranks[b] ? 1 : a - b));
  return order.map((i) => entries[i]);
}
