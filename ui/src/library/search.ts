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
import { LibraryClips, type SearchColumns } from './LibraryClips';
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

/**
 * A clip of the library: its ordinal and what is read of it, from the index's columns (see
 * LibraryClips.ts). Made when first asked for (a row on screen, a match of a search) and kept,
 * so a clip's row is the same object from search to search: the entry is its own list row.
 */
export class ElementEntry implements ElementRow {
  private ownId: string | null = null;

  constructor(
    private readonly index: LibraryIndex,
    /** Its place in the library's order (`LibraryIndex.entry`). */
    readonly ordinal: number,
  ) {}

  /** The clip's record, made anew at each read (only the rows on screen and the clips played or
   * dragged ask for it). */
  get element(): LibraryElement {
    return this.index.clips.element(this.ordinal);
  }

  get pack(): LibraryPack {
    return this.index.doc.packs[this.index.clips.pack(this.ordinal)];
  }

  /** The element's own tempo, or its pack's when the clip name carries none. */
  get tempo(): number {
    return this.index.clips.tempoOf(this.ordinal);
  }

  /** The entry's list row. */
  get row(): ElementRow {
    return this;
  }

  get kind(): 'element' {
    return 'element';
  }

  get entry(): ElementEntry {
    return this;
  }

  /** "e:" and the clip's path, made when first read. */
  get id(): string {
    return (this.ownId ??= 'e:' + this.index.clips.alcPathOf(this.ordinal));
  }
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

/** A pack with its clips' categories and devices (those of `clips` from `from` to `to`). */
function packEntry(pack: LibraryPack, clips: LibraryClips, [from, to]: [number, number]): PackEntry {
  const categories = new Set<string>();
  const devices = new Set<string>();
  for (let i = from; i < to; i++) {
    const category = clips.categoryOf(i);
    const device = clips.deviceOf(i);
    if (category) categories.add(category);
    if (device) devices.add(foldShort(device));
  }
  const text = fold(
    [pack.name, pack.genre, pack.author, pack.key ? keySearchForms(pack.key) : ''].join(' | '),
  );
  return { pack, text, keyWords: keyWordsOf(text), categories, devices, count: pack.elementCount ?? pack.elements.length };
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
      ? (clips, packs, i) => {
          const category = clips.categoryOf(i);
          const device = clips.deviceOf(i);
          const key = clips.keyOf(i);
          const tempo = clips.tempoOf(i);
          if (f.categories.length && !f.categories.includes(category)) return false;
          if (f.device && device !== f.device) return false;
          if (!keyOk(key) || !tempoOk(tempo) || !fieldKeyOk(key) || !fieldTempoOk(tempo)) return false;
          if (!anyPrefix(fields.categories, foldShort(category))) return false;
          if (!anyPart(fields.devices, foldShort(device))) return false;
          return anyPart(fields.packs, foldShort(packs[clips.pack(i)].name));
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
    /** The checks of filters and fields on a clip (of `clips`, by ordinal, its pack among
     * `packs`); null when none is set (while just typing). */
    private readonly clipFiltered: ((clips: LibraryClips, packs: readonly LibraryPack[], i: number) => boolean) | null,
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
    const { clips } = index;
    const packs = index.doc.packs;
    return found.filter((i) => filtered(clips, packs, i));
  }
}

/** What a search of many clips reads of them, by ordinal. */
export type ClipColumns = SearchColumns;

/**
 * Runs the search over a few thousand clips, with each kind of word, before the first keystroke:
 * until the engine has compiled `TextTest.select`, the first search of a large library runs much
 * of its loop uncompiled (in JavaScriptCore, over 40,000 clips, two to four times as long).
 */
function warmUp(index: LibraryIndex): void {
  const { texts, keyWords } = index.clips.search;
  const some = index.sortedOrdinals('library').subarray(0, 4096);
  for (const query of ['e', 'a', 'e am -c -x'])
    for (let round = 0; round < 4; round++) new TextTest(parseQuery(query)).select(texts, keyWords, some);
}

/**
 * The library made searchable: its packs, and its clips in columns (`clips`), read as the
 * library came (the document's `clips`) or from the packs' records. A clip's entry and row are
 * made when first asked for (`entry`, `row`).
 */
export class LibraryIndex {
  readonly packs: PackEntry[];
  readonly packById = new Map<string, PackEntry>();
  readonly clips: LibraryClips;
  private readonly entries: (ElementEntry | undefined)[] = [];
  private warm = false;

  constructor(readonly doc: LibraryDocument) {
    let clips = doc.clips;
    if (!clips) {
      clips = new LibraryClips();
      for (const pack of doc.packs) clips.add(pack);
      clips.finish();
    }
    this.clips = clips;
    this.packs = doc.packs.map((pack, p) => packEntry(pack, clips, clips.packRange(p)));
    for (const p of this.packs) this.packById.set(p.pack.id, p);
  }

  /** The clip at `ordinal`, its entry made on first use. */
  entry(ordinal: number): ElementEntry {
    return (this.entries[ordinal] ??= new ElementEntry(this, ordinal));
  }

  /** The list row of the clip at `ordinal`. */
  row(ordinal: number): ElementRow {
    return this.entry(ordinal);
  }

  /** Every element of the library, in pack order then clip order (an entry each: for a few
   * clips, or tests). */
  get elements(): ElementEntry[] {
    return this.entriesOf(0, this.clips.count);
  }

  private entriesOf(from: number, to: number): ElementEntry[] {
    return Array.from({ length: to - from }, (_, i) => this.entry(from + i));
  }

  /** What a search reads of every clip; the search's loop compiled once it is first asked for
   * (see `warmUp`). */
  get columns(): ClipColumns {
    if (!this.warm) {
      this.warm = true;
      warmUp(this);
    }
    return this.clips.search;
  }

  elementsOf(packId: string): ElementEntry[] {
    // The last pack of that id, as `packById` holds.
    const p = this.packById.get(packId);
    if (!p) return [];
    return this.entriesOf(...this.clips.packRange(this.packs.lastIndexOf(p)));
  }

  /** The element whose clip file is `alcPath` (unique in a library). */
  element(alcPath: string): ElementEntry | undefined {
    const i = this.clips.find(alcPath);
    return i < 0 ? undefined : this.entry(i);
  }

  private sortedElements = new Map<SortKey, Int32Array>();

  /** The ordinals of every element in the order of `key`, sorted once and kept. */
  sortedOrdinals(key: SortKey): Int32Array {
    let list = this.sortedElements.get(key);
    if (!list) {
      const { clips } = this;
      const packs = this.doc.packs;
      const rank = elementRank(key);
      const ordinals = Array.from({ length: clips.count }, (_, i) => i);
      // What the orders read of a clip, made for each clip while its rank is worked out.
      const sorted = sortBy(ordinals, rank && ((i) => rank({ element: clips.element(i, false), pack: packs[clips.pack(i)], tempo: clips.tempoOf(i) })));
      this.sortedElements.set(key, (list = Int32Array.from(sorted)));
    }
    return list;
  }

  /** The packs in the order of `key`. */
  sortedPacks(key: SortKey): readonly PackEntry[] {
    return sortBy(this.packs, packRank(key));
  }

  /** The devices that occur in the library, by name. */
  devices(): string[] {
    return [...this.clips.distinct('device')].sort();
  }

  /** The keys that occur in the library, in musical order. */
  keys(compare: (a: string, b: string) => number): string[] {
    const keys = this.clips.distinct('key');
    for (const p of this.doc.packs) if (p.key) keys.add(p.key);
    return [...keys].sort(compare);
  }
}
