/**
 * Search and filters over the library. Pure functions on plain records, so they run the same in
 * the page, in unit tests and in the benchmark.
 *
 * Each pack and clip has a search text, folded once (see fold.ts), and the key-shaped words of
 * that text. A query (see query.ts) is compiled into one test of such a text, `TextTest`, which
 * packs and clips share; the filters and the query's fields add checks of their own.
 */
import { fold, foldShort, keyWordsOf } from './fold';
import { compatibleKeys, keySearchForms, parseKey, sameKey, type KeyPitch } from './music';
import { isEmptyQuery, parseQuery, type ParsedQuery } from './query';
import { elementRank, packRank, sortBy, type SortKey } from './sort';
import type { LibraryDocument, LibraryElement, LibraryPack } from '../bridge/types';

/** A pack with what the search and the pack list need. */
export interface PackEntry {
  pack: LibraryPack;
  /** Name, genre, author and key, folded. */
  text: string;
  /** The key-shaped whole words of `text` (see fold.keyWordsOf). */
  keyWords: string;
  categories: Set<string>;
  /** Its clips' devices, folded. */
  devices: Set<string>;
  /** Number of clips (known before the clips themselves while the library is still parsed). */
  count: number;
}

/** An element with its pack and what the search needs. */
export interface ElementEntry {
  element: LibraryElement;
  pack: LibraryPack;
  /** The element's own tempo, or its pack's when the clip name carries none. */
  tempo: number;
  /** Its search text, then a line break, then its pack's: one string to scan per query word.
   * No query word holds a line break, so none matches across the two. */
  haystack: string;
  /** The key-shaped whole words of the haystack (see fold.keyWordsOf). */
  keyWords: string;
  /** Its place in the library's order (`LibraryIndex.elements`). */
  ordinal: number;
  /** The entry's list row, made once so a search over every clip allocates nothing per clip. */
  row: ElementRow;
}

export interface ElementRow {
  kind: 'element';
  id: string;
  entry: ElementEntry;
}

/**
 * The filters under the search box. Empty text, an empty list or 0 means "any".
 * - categories: any of them;
 * - key: a key as the library names it ("Fsm"); `compatible` also takes the keys that mix with it
 *   (see music.compatibleKeys); `keepKeyless` keeps clips without a key (drums, mostly);
 * - tempoMin/tempoMax: a range (either end may be open); `halfDouble` also takes clips at half or
 *   double a tempo in the range (a 70 BPM loop plays along at 140);
 * - device: the device a clip is made for.
 */
export interface Filters {
  categories: readonly string[];
  key: string;
  compatible: boolean;
  keepKeyless: boolean;
  tempoMin: number;
  tempoMax: number;
  halfDouble: boolean;
  device: string;
}

export const NO_FILTERS: Filters = {
  categories: [],
  key: '',
  compatible: false,
  keepKeyless: false,
  tempoMin: 0,
  tempoMax: 0,
  halfDouble: false,
  device: '',
};

/** Whether a query or filter asks anything (otherwise every row is shown). */
export const asksAnything = (query: ParsedQuery, filters: Filters): boolean => !isEmptyQuery(query) || hasFilters(filters);

export function hasFilters(f: Filters): boolean {
  return f.categories.length > 0 || f.key !== '' || f.tempoMin > 0 || f.tempoMax > 0 || f.device !== '';
}

export function sameFilters(a: Filters, b: Filters): boolean {
  return (
    a.categories.join('\n') === b.categories.join('\n') &&
    a.key === b.key &&
    a.compatible === b.compatible &&
    a.keepKeyless === b.keepKeyless &&
    a.tempoMin === b.tempoMin &&
    a.tempoMax === b.tempoMax &&
    a.halfDouble === b.halfDouble &&
    a.device === b.device
  );
}

export function packEntry(pack: LibraryPack): PackEntry {
  const categories = new Set<string>();
  const devices = new Set<string>();
  for (const e of pack.elements) {
    if (e.category) categories.add(e.category);
    if (e.device) devices.add(foldShort(e.device));
  }
  const text = fold(
    [pack.name, pack.genre, pack.author, pack.key ? keySearchForms(pack.key) : ''].join(' | '),
  );
  return { pack, text, keyWords: keyWordsOf(text), categories, devices, count: pack.elementCount ?? pack.elements.length };
}

export function elementEntry(element: LibraryElement, pack: LibraryPack, packText = packSearchText(pack)): ElementEntry {
  // This runs for every clip of the library, so it folds one long text per clip: the clip name,
  // whose tokens are, by the naming grammar, the category, the subcategory words, key, tempo
  // and device; the category, device and key forms (for "F#m") come from a small cache; the
  // pack's text is folded once per pack and appended (a search then scans one string per clip).
  const text =
    fold(element.name) +
    ' | ' +
    foldShort(element.category) +
    ' | ' +
    foldShort(element.device) +
    ' | ' +
    (element.key ? foldShort(keySearchForms(element.key)) : '');
  const haystack = text + '\n' + packText;
  const entry = { element, pack, tempo: element.bpm || pack.bpm, haystack, keyWords: keyWordsOf(haystack), ordinal: -1 } as ElementEntry;
  entry.row = { kind: 'element', id: 'e:' + element.alcPath, entry };
  return entry;
}

/** The pack's part of each of its clips' search text: name, genre and author. */
export function packSearchText(pack: LibraryPack): string {
  return fold(`${pack.name} | ${pack.genre} | ${pack.author}`);
}

/** What a search asks of packs and clips, compiled once per search from the query and filters. */
export interface Criteria {
  /** False when nothing is asked: every row is shown. */
  active: boolean;
  /** The packs that match, in the order given. */
  selectPacks(packs: readonly PackEntry[]): PackEntry[];
  /** Of a library's clips given by ordinal, the ordinals of those that match, in the order
   * given. */
  selectOrdinals(index: LibraryIndex, ordinals: Int32Array): Int32Array;
}

const keyCache = new Map<string, KeyPitch | null>();
const keyOf = (key: string | null): KeyPitch | null => {
  if (!key) return null;
  let k = keyCache.get(key);
  if (k === undefined) keyCache.set(key, (k = parseKey(key)));
  return k;
};

/** A copy that is, to the engine, an array of strings even when empty (V8 holds an empty `[]`
 * as an array of small integers), so the loop in `select` keeps one compiled form for every
 * query. */
const strings = (xs: readonly string[]): string[] => [''].concat(xs).slice(1);

/**
 * What a query asks of a search text and its key words (see fold.keyWordsOf): every part (a word
 * or phrase), every key-shaped word as a whole word, none of the excluded ones. The one test of
 * text in the search, for packs and clips alike.
 */
export class TextTest {
  private readonly parts: string[];
  /** Key-shaped words between spaces, as key words are held. */
  private readonly tokens: string[];
  private readonly excluded: string[];
  private readonly excludedTokens: string[];

  constructor(query: ParsedQuery) {
    // Words and phrases ask the same of a text: a part of it.
    this.parts = strings(query.words.concat(query.phrases));
    this.tokens = strings(query.tokens.map((t) => ' ' + t + ' '));
    this.excluded = strings(query.excluded);
    this.excludedTokens = strings(query.excludedTokens.map((t) => ' ' + t + ' '));
  }

  /**
   * Of the texts (and their key words) at the indices `candidates`, the indices of those that
   * match, in the order given. One loop over many texts: the engine compiles it once for the
   * whole list, with this query's words in locals.
   */
  select(texts: readonly string[], keyWords: readonly string[], candidates: Int32Array): Int32Array {
    const { parts, tokens, excluded, excludedTokens } = this;
    const out = new Int32Array(candidates.length);
    let found = 0;
    next: for (let k = 0; k < candidates.length; k++) {
      const i = candidates[k];
      const text = texts[i];
      for (let j = 0; j < parts.length; j++) if (!text.includes(parts[j])) continue next;
      const words = keyWords[i];
      for (let j = 0; j < tokens.length; j++) if (!words.includes(tokens[j])) continue next;
      for (let j = 0; j < excluded.length; j++) if (text.includes(excluded[j])) continue next;
      for (let j = 0; j < excludedTokens.length; j++) if (words.includes(excludedTokens[j])) continue next;
      out[found++] = i;
    }
    return out.slice(0, found);
  }
}

export function compileCriteria(query: ParsedQuery, filters: Filters): Criteria {
  const { fields } = query;
  const f = filters;
  const fieldKeys = fields.keys;
  const filterKey = keyOf(f.key);
  const allowedKeys = filterKey ? (f.compatible ? compatibleKeys(filterKey) : [filterKey]) : null;
  const lo = f.tempoMin > 0 ? f.tempoMin : 0;
  const hi = f.tempoMax > 0 ? f.tempoMax : Infinity;
  const tempoSet = f.tempoMin > 0 || f.tempoMax > 0;
  const inRange = (t: number) => t >= lo && t <= hi;
  const tempoOk = (t: number) =>
    !tempoSet || (t > 0 && (inRange(t) || (f.halfDouble && (inRange(t * 2) || inRange(t / 2)))));
  const keyOk = (key: string | null) => {
    if (!allowedKeys) return true;
    const k = keyOf(key);
    return k ? allowedKeys.some((a) => sameKey(a, k)) : f.keepKeyless;
  };
  const fieldKeyOk = (key: string | null) => {
    if (fieldKeys.length === 0) return true;
    const k = keyOf(key);
    return !!k && fieldKeys.some((a) => sameKey(a, k));
  };
  const fieldTempoOk = (t: number) => !fields.tempo || (t >= fields.tempo[0] && t <= fields.tempo[1]);
  const anyPrefix = (values: readonly string[], text: string) => values.length === 0 || values.some((v) => text.startsWith(v));
  const anyPart = (values: readonly string[], text: string) => values.length === 0 || values.some((v) => text.includes(v));
  // Filters or fields set: the per-clip checks beyond the text (none while just typing).
  const narrowed = hasFilters(f) || fieldKeys.length + fields.categories.length + fields.devices.length + fields.packs.length > 0 || !!fields.tempo;

  return new CompiledCriteria(
    asksAnything(query, f),
    new TextTest(query),
    (entry) => {
      const p = entry.pack;
      if (f.categories.length && !f.categories.some((c) => entry.categories.has(c))) return false;
      if (f.device && !entry.devices.has(foldShort(f.device))) return false;
      if (!keyOk(p.key) || !tempoOk(p.bpm) || !fieldKeyOk(p.key) || !fieldTempoOk(p.bpm)) return false;
      if (fields.devices.length && ![...entry.devices].some((d) => anyPart(fields.devices, d))) return false;
      if (fields.categories.length && ![...entry.categories].some((c) => anyPrefix(fields.categories, foldShort(c))))
        return false;
      return anyPart(fields.packs, foldShort(p.name));
    },
    narrowed
      ? (entry) => {
          const e = entry.element;
          if (f.categories.length && !f.categories.includes(e.category)) return false;
          if (f.device && e.device !== f.device) return false;
          if (!keyOk(e.key) || !tempoOk(entry.tempo) || !fieldKeyOk(e.key) || !fieldTempoOk(entry.tempo)) return false;
          if (!anyPrefix(fields.categories, foldShort(e.category))) return false;
          if (!anyPart(fields.devices, foldShort(e.device))) return false;
          return anyPart(fields.packs, foldShort(entry.pack.name));
        }
      : null,
  );
}

class CompiledCriteria implements Criteria {
  constructor(
    readonly active: boolean,
    private readonly text: TextTest,
    /** The checks of filters and fields on a pack. */
    private readonly packFiltered: (entry: PackEntry) => boolean,
    /** The checks of filters and fields on a clip; null when none is set (while just typing). */
    private readonly clipFiltered: ((entry: ElementEntry) => boolean) | null,
  ) {}

  selectPacks(packs: readonly PackEntry[]): PackEntry[] {
    const texts = packs.map((p) => p.text);
    const keyWords = packs.map((p) => p.keyWords);
    const found = this.text.select(texts, keyWords, Int32Array.from(packs, (_, i) => i));
    return Array.from(found, (i) => packs[i]).filter(this.packFiltered);
  }

  selectOrdinals(index: LibraryIndex, ordinals: Int32Array): Int32Array {
    const { texts, keyWords } = index.columns;
    const found = this.text.select(texts, keyWords, ordinals);
    const filtered = this.clipFiltered;
    if (filtered === null) return found;
    const entries = index.elements;
    return found.filter((i) => filtered(entries[i]));
  }
}

/** What a search of many clips reads of them, and gives, by ordinal. */
export interface ClipColumns {
  /** The clips' search texts (`ElementEntry.haystack`). */
  texts: string[];
  keyWords: string[];
  rows: ElementRow[];
}

/** No search text holds it: clip and pack names come from file names. */
const SEPARATOR = '\u0000';
const BLOCK = 256;

/**
 * The same texts, laid out one after another in memory: joined, `BLOCK` at a time, into one
 * string and split again, so each is a slice of its block's string. Built one by one, the texts
 * lie scattered among the records, and a search over every clip spends most of its time waiting
 * for memory (in V8 and JavaScriptCore alike). Blocks keep a text beyond Latin-1 (a name in
 * Cyrillic, two bytes a character, slower to search) to its own block.
 */
function laidOutTogether(texts: readonly string[]): string[] {
  const out: string[] = [];
  for (let at = 0; at < texts.length; at += BLOCK) {
    const block = texts.slice(at, at + BLOCK);
    const parts = block.join(SEPARATOR).split(SEPARATOR);
    out.push(...(parts.length === block.length ? parts : block));
  }
  return out;
}

/**
 * Runs the search over a few thousand clips, with each kind of word, before the first keystroke:
 * until the engine has compiled `TextTest.select`, the first search of a large library runs much
 * of its loop uncompiled (in JavaScriptCore, over 40,000 clips, two to four times as long).
 */
function warmUp(index: LibraryIndex): void {
  const { texts, keyWords } = index.columns;
  const some = index.sortedOrdinals('library').subarray(0, 4096);
  for (const query of ['e', 'a', 'e am -c -x'])
    for (let round = 0; round < 4; round++) new TextTest(parseQuery(query)).select(texts, keyWords, some);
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
      const texts = laidOutTogether(all.map((e) => e.haystack));
      const keyWords = laidOutTogether(all.map((e) => e.keyWords));
      all.forEach((entry, i) => {
        entry.ordinal = i;
        entry.haystack = texts[i];
        entry.keyWords = keyWords[i];
      });
      this.elementList = all;
      this.clipColumns = { texts, keyWords, rows: all.map((e) => e.row) };
      warmUp(this);
    }
    return this.elementList;
  }

  private clipColumns: ClipColumns | null = null;

  get columns(): ClipColumns {
    void this.elements;
    return this.clipColumns!;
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

  private sortedElements = new Map<SortKey, Int32Array>();

  /** The ordinals of every element in the order of `key`, sorted once and kept. */
  sortedOrdinals(key: SortKey): Int32Array {
    let list = this.sortedElements.get(key);
    if (!list) this.sortedElements.set(key, (list = Int32Array.from(sortBy(this.elements, elementRank(key)), (e) => e.ordinal)));
    return list;
  }

  /** The packs in the order of `key`. */
  sortedPacks(key: SortKey): readonly PackEntry[] {
    return sortBy(this.packs, packRank(key));
  }

  /** The devices that occur in the library, by name. */
  devices(): string[] {
    const devices = new Set<string>();
    for (const p of this.doc.packs) for (const e of p.elements) if (e.device) devices.add(e.device);
    return [...devices].sort();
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
}
