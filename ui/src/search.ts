/**
 * Search and filters over the library. Pure functions on plain records, so they run the same in
 * the page, in unit tests and in the benchmark.
 *
 * Search text is folded once per record (lower case, underscores as spaces, accents removed) and
 * a query matches a record when every word of the query occurs somewhere in its text.
 */
import { keySearchForms } from './music';
import type { LibraryDocument, LibraryElement, LibraryPack } from './types';

/** A pack with what the search and the pack list need. */
export interface PackEntry {
  pack: LibraryPack;
  text: string;
  categories: Set<string>;
  /** Number of clips (known before the clips themselves while the library is still parsed). */
  count: number;
}

/** An element with its pack and what the search needs. */
export interface ElementEntry {
  element: LibraryElement;
  pack: LibraryPack;
  /** The element's own tempo, or its pack's when the clip name carries none. */
  tempo: number;
  text: string;
  /** Its pack's search text (shared by all clips of the pack). */
  packText: string;
  /** The entry's list row, made once so a search over every clip allocates nothing per clip. */
  row: ElementRow;
}

export interface ElementRow {
  kind: 'element';
  id: string;
  entry: ElementEntry;
}

/** The active filters; empty text or 0 means "any". */
export interface Filters {
  category: string;
  key: string;
  tempo: number;
}

export const NO_FILTERS: Filters = { category: '', key: '', tempo: 0 };

const NON_ASCII = /[^\x00-\x7f]/;
const COMBINING_MARKS = /[\u0300-\u036f]/g;

/** Lower case, "_" as a space, accents removed ("Chöre_Am" gives "chore am"). */
export function fold(text: string): string {
  let t = text.toLowerCase().replaceAll('_', ' ');
  if (NON_ASCII.test(t)) t = t.normalize('NFD').replace(COMBINING_MARKS, '').replace(/\u00df/g, 'ss');
  return t;
}

/** The words of a query, folded; an empty or blank query has none. */
export function queryWords(query: string): string[] {
  return fold(query).split(/\s+/).filter((w) => w.length > 0);
}

export function matchesWords(text: string, words: readonly string[]): boolean {
  for (const w of words) if (!text.includes(w)) return false;
  return true;
}

export function hasFilters(filters: Filters): boolean {
  return filters.category !== '' || filters.key !== '' || filters.tempo !== 0;
}

export function packEntry(pack: LibraryPack): PackEntry {
  const categories = new Set<string>();
  for (const e of pack.elements) if (e.category) categories.add(e.category);
  const text = fold(
    [pack.name, pack.genre, pack.author, pack.key ? keySearchForms(pack.key) : ''].join(' | '),
  );
  return { pack, text, categories, count: pack.elementCount ?? pack.elements.length };
}

const foldCache = new Map<string, string>();
/** fold() for the few distinct short values (categories, devices, key forms), kept. */
const foldShort = (text: string): string => {
  let folded = foldCache.get(text);
  if (folded === undefined) foldCache.set(text, (folded = fold(text)));
  return folded;
};

export function elementEntry(element: LibraryElement, pack: LibraryPack, packText = packSearchText(pack)): ElementEntry {
  // This runs for every clip of the library, so it folds one long text per clip: the clip name,
  // whose tokens are, by the naming grammar, the category, the subcategory words, key, tempo
  // and device; the category, device and key forms (for "F#m") come from a small cache; the
  // pack's text is shared by its clips.
  const text =
    fold(element.name) +
    ' | ' +
    foldShort(element.category) +
    ' | ' +
    foldShort(element.device) +
    ' | ' +
    (element.key ? foldShort(keySearchForms(element.key)) : '');
  const entry = { element, pack, tempo: element.bpm || pack.bpm, text, packText } as ElementEntry;
  entry.row = { kind: 'element', id: 'e:' + element.alcPath, entry };
  return entry;
}

/** The pack's part of each of its clips' search text: name, genre and author. */
export function packSearchText(pack: LibraryPack): string {
  return fold(`${pack.name} | ${pack.genre} | ${pack.author}`);
}

export function packMatches(entry: PackEntry, words: readonly string[], filters: Filters): boolean {
  const p = entry.pack;
  if (filters.category && !entry.categories.has(filters.category)) return false;
  if (filters.key && p.key !== filters.key) return false;
  if (filters.tempo && p.bpm !== filters.tempo) return false;
  return matchesWords(entry.text, words);
}

export function elementMatches(entry: ElementEntry, words: readonly string[], filters: Filters): boolean {
  const e = entry.element;
  if (filters.category && e.category !== filters.category) return false;
  if (filters.key && e.key !== filters.key) return false;
  if (filters.tempo && entry.tempo !== filters.tempo) return false;
  for (const w of words) if (!entry.text.includes(w) && !entry.packText.includes(w)) return false;
  return true;
}

export function filterPacks(entries: readonly PackEntry[], query: string, filters: Filters): PackEntry[] {
  const words = queryWords(query);
  return entries.filter((e) => packMatches(e, words, filters));
}

export function filterElements(
  entries: readonly ElementEntry[],
  query: string,
  filters: Filters,
): ElementEntry[] {
  const words = queryWords(query);
  if (words.length === 0 && !hasFilters(filters)) return entries.slice();
  const out: ElementEntry[] = [];
  for (const e of entries) if (elementMatches(e, words, filters)) out.push(e);
  return out;
}

/** The library made searchable. Element entries are built on first use (see `elements`). */
export class LibraryIndex {
  readonly packs: PackEntry[];
  readonly packById = new Map<string, PackEntry>();
  private elementList: ElementEntry[] | null = null;
  private elementsByPack = new Map<string, ElementEntry[]>();
  private byAlcPath = new Map<string, ElementEntry>();

  constructor(readonly doc: LibraryDocument) {
    this.packs = doc.packs.map(packEntry);
    for (const p of this.packs) this.packById.set(p.pack.id, p);
  }

  /** Every element of the library, in pack order then clip order. */
  get elements(): ElementEntry[] {
    if (!this.elementList) {
      const all: ElementEntry[] = [];
      for (const pack of this.doc.packs) {
        const own: ElementEntry[] = [];
        const packText = packSearchText(pack);
        for (const el of pack.elements) {
          const entry = elementEntry(el, pack, packText);
          own.push(entry);
          all.push(entry);
          if (!this.byAlcPath.has(el.alcPath)) this.byAlcPath.set(el.alcPath, entry);
        }
        this.elementsByPack.set(pack.id, own);
      }
      this.elementList = all;
    }
    return this.elementList;
  }

  elementsOf(packId: string): ElementEntry[] {
    void this.elements;
    return this.elementsByPack.get(packId) ?? [];
  }

  /** The element whose clip file is `alcPath` (unique in a library). */
  element(alcPath: string): ElementEntry | undefined {
    void this.elements;
    return this.byAlcPath.get(alcPath);
  }

  /** The keys that occur in the library, in musical order. */
  keys(compare: (a: string, b: string) => number): string[] {
    const keys = new Set<string>();
    for (const p of this.doc.packs) {
      if (p.key) keys.add(p.key);
      for (const e of p.elements) if (e.key) keys.add(e.key);
    }
    return [...keys].sort(compare);
  }

  /** The tempos that occur in the library (elements' own or their pack's), ascending. */
  tempos(): number[] {
    const tempos = new Set<number>();
    for (const p of this.doc.packs) {
      if (p.bpm > 0) tempos.add(p.bpm);
      for (const e of p.elements) if (e.bpm > 0) tempos.add(e.bpm);
    }
    return [...tempos].sort((a, b) => a - b);
  }
}
