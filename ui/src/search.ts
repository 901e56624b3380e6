/**
 * Search and filters over the library. Pure functions on plain records, so they run the same in
 * the page, in unit tests and in the benchmark.
 *
 * Search text is folded once per record (lower case, underscores as spaces, accents removed); a
 * query (see query.ts) and the filters are compiled into one test per record kind.
 */
import { compatibleKeys, keySearchForms, parseKey, sameKey, type KeyPitch } from './music';
import { hasToken, isEmptyQuery, keyWordsOf, type ParsedQuery } from './query';
import { elementRank, packRank, sortBy, type SortKey } from './sort';
import type { LibraryDocument, LibraryElement, LibraryPack } from './types';

/** A pack with what the search and the pack list need. */
export interface PackEntry {
  pack: LibraryPack;
  text: string;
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
  /** The key-shaped whole words of the haystack (see query.keyWordsOf). */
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

const NON_ASCII = /[^\x00-\x7f]/;
const COMBINING_MARKS = /[\u0300-\u036f]/g;

/** Lower case, "_" as a space, accents removed ("Chöre_Am" gives "chore am"), "♯" and "♭" as
 * "#" and "b" (a key typed either way finds the same clips, and search texts stay one byte per
 * character, which V8 searches faster). */
export function fold(text: string): string {
  let t = text.toLowerCase().replaceAll('_', ' ');
  if (NON_ASCII.test(t))
    t = t
      .normalize('NFD')
      .replace(COMBINING_MARKS, '')
      .replace(/\u00df/g, 'ss')
      .replace(/\u266f/g, '#')
      .replace(/\u266d/g, 'b');
  return t;
}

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

const foldCache = new Map<string, string>();
/** fold() for the few distinct short values (categories, devices, key forms), kept. */
const foldShort = (text: string): string => {
  let folded = foldCache.get(text);
  if (folded === undefined) foldCache.set(text, (folded = fold(text)));
  return folded;
};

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
  return { pack, text, categories, devices, count: pack.elementCount ?? pack.elements.length };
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
  pack(entry: PackEntry): boolean;
  element(entry: ElementEntry): boolean;
  /** Of a library's clips given by ordinal, the ordinals of those `element` accepts, in their
   * order. */
  selectOrdinals(index: LibraryIndex, ordinals: Int32Array): Int32Array;
}

const keyCache = new Map<string, KeyPitch | null>();
const keyOf = (key: string | null): KeyPitch | null => {
  if (!key) return null;
  let k = keyCache.get(key);
  if (k === undefined) keyCache.set(key, (k = parseKey(key)));
  return k;
};

/** A copy that is, to the engine, an array of strings even when empty (an empty `[]` is an array
 * of small integers), so the per-clip loops below keep one compiled form for every query. */
const strings = (xs: readonly string[]): string[] => [''].concat(xs).slice(1);

export function compileCriteria(query: ParsedQuery, filters: Filters): Criteria {
  const { words, phrases, fields } = query;
  // Words and phrases ask the same of a clip: a part of its text.
  const parts = strings(words.concat(phrases));
  const tokens = strings(query.tokens);
  const excluded = strings(query.excluded);
  const excludedTokens = strings(query.excludedTokens);
  // As a clip's key words hold them (see query.keyWordsOf).
  const padded = (words: readonly string[]) => strings(words.map((w) => ' ' + w + ' '));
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
  const active = asksAnything(query, f);
  // Filters or fields set: the per-clip checks beyond the words (skipped while just typing).
  const narrowed = hasFilters(f) || fieldKeys.length + fields.categories.length + fields.devices.length + fields.packs.length > 0 || !!fields.tempo;

  return new CompiledCriteria(
    active,
    (entry) => {
      const p = entry.pack;
      const t = entry.text;
      if (f.categories.length && !f.categories.some((c) => entry.categories.has(c))) return false;
      if (f.device && !entry.devices.has(foldShort(f.device))) return false;
      if (!keyOk(p.key) || !tempoOk(p.bpm) || !fieldKeyOk(p.key) || !fieldTempoOk(p.bpm)) return false;
      if (fields.devices.length && ![...entry.devices].some((d) => anyPart(fields.devices, d))) return false;
      if (fields.categories.length && ![...entry.categories].some((c) => anyPrefix(fields.categories, foldShort(c))))
        return false;
      if (fields.packs.length && !anyPart(fields.packs, foldShort(p.name))) return false;
      return textMatches(t, parts, tokens, excluded, excludedTokens);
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
    parts,
    padded(tokens),
    excluded,
    padded(excludedTokens),
  );
}

/** Whether a search text holds every part and token and none of the excluded ones. */
function textMatches(
  text: string,
  parts: readonly string[],
  tokens: readonly string[],
  excluded: readonly string[],
  excludedTokens: readonly string[],
): boolean {
  for (let i = 0; i < parts.length; i++) if (!text.includes(parts[i])) return false;
  for (let i = 0; i < tokens.length; i++) if (!hasToken(text, tokens[i])) return false;
  for (let i = 0; i < excluded.length; i++) if (text.includes(excluded[i])) return false;
  for (let i = 0; i < excludedTokens.length; i++) if (hasToken(text, excludedTokens[i])) return false;
  return true;
}

/**
 * Criteria as data. The per-clip test is one method shared by every query: a closure made per
 * query would be a new function to the engine at each keystroke, and the loop over 40,000 clips
 * would drop its compiled form each time.
 */
class CompiledCriteria implements Criteria {
  constructor(
    readonly active: boolean,
    readonly pack: (entry: PackEntry) => boolean,
    /** The checks of filters and fields; null when none is set (while just typing). */
    private readonly filtered: ((entry: ElementEntry) => boolean) | null,
    private readonly parts: readonly string[],
    /** Key-shaped words, each between spaces, as in a clip's `keyWords`. */
    private readonly tokens: readonly string[],
    private readonly excluded: readonly string[],
    private readonly excludedTokens: readonly string[],
  ) {}

  element(entry: ElementEntry): boolean {
    const text = entry.haystack;
    for (let j = 0; j < this.parts.length; j++) if (!text.includes(this.parts[j])) return false;
    return !this.others || this.othersMatch(entry);
  }

  /** The search of many clips: over the index's search columns, which lie together in memory (a
   * search over tens of thousands of clips reads one string per clip instead of chasing each
   * clip's record), with every check in this one loop (see `primeSearch`). `element` says the
   * same of one clip. */
  selectOrdinals(index: LibraryIndex, ordinals: Int32Array): Int32Array {
    const { haystacks, keyWords } = index.columns;
    const entries = index.elements;
    const out = new Int32Array(ordinals.length);
    let found = 0;
    const parts = this.parts;
    const tokens = this.tokens;
    const excludedTokens = this.excludedTokens;
    const excluded = this.excluded;
    const filtered = this.filtered;
    const others = this.others;
    next: for (let k = 0; k < ordinals.length; k++) {
      const i = ordinals[k];
      const text = haystacks[i];
      for (let j = 0; j < parts.length; j++) if (!text.includes(parts[j])) continue next;
      if (others) {
        // In this loop rather than a call per clip: compiled with it, from the first keystroke.
        const words = keyWords[i];
        for (let j = 0; j < tokens.length; j++) if (!words.includes(tokens[j])) continue next;
        for (let j = 0; j < excludedTokens.length; j++) if (words.includes(excludedTokens[j])) continue next;
        for (let j = 0; j < excluded.length; j++) if (text.includes(excluded[j])) continue next;
        if (filtered !== null && !filtered(entries[i])) continue;
      }
      out[found++] = i;
    }
    return out.slice(0, found);
  }

  /** Whether filters, fields, key words or exclusions are set. */
  private get others(): boolean {
    return this.filtered !== null || this.tokens.length + this.excluded.length + this.excludedTokens.length > 0;
  }

  /** Everything but the words. */
  private othersMatch(entry: ElementEntry): boolean {
    if (this.filtered !== null && !this.filtered(entry)) return false;
    const keyWords = entry.keyWords;
    for (let i = 0; i < this.tokens.length; i++) if (!keyWords.includes(this.tokens[i])) return false;
    for (let i = 0; i < this.excludedTokens.length; i++) if (keyWords.includes(this.excludedTokens[i])) return false;
    const text = entry.haystack;
    for (let i = 0; i < this.excluded.length; i++) if (text.includes(this.excluded[i])) return false;
    return true;
  }
}

/**
 * Runs each check of `selectOrdinals` over a few clips. The engine compiles the search loop for
 * the checks it has seen run; a check it has not seen (the first match, the first key word)
 * throws that code away, and the search then runs uncompiled until it is compiled again: a few
 * milliseconds on the keystroke that first needs it. The words here ("" is in every text, NUL in
 * none) reach every check whatever the library holds.
 */
function primeSearch(index: LibraryIndex): void {
  const sample = index.sortedOrdinals('library').subarray(0, 2048);
  const none = () => true;
  for (const [parts, tokens, excluded] of [
    [[''], [], []],
    [[''], [''], ['\u0000']],
  ])
    new CompiledCriteria(true, none, null, strings(parts), strings(tokens), strings(excluded), strings(excluded)).selectOrdinals(
      index,
      sample,
    );
}

/** What a search reads of each element, in arrays by ordinal. */
export interface SearchColumns {
  haystacks: string[];
  keyWords: string[];
  /** The elements' list rows. */
  rows: ElementRow[];
}

/** No search text holds it: clip and pack names come from file names. */
const SEPARATOR = '\u0000';
const GROUP = 256;

/**
 * The columns of `entries`, numbering them. The search texts are joined, 256 at a time, into one
 * string and split again: the parts are slices of it, so the texts a search reads one after another
 * lie one after another in memory (built one by one, they lie scattered among the records, and a search over
 * every clip spends most of its time waiting for memory). The entries then share these strings.
 */
function searchColumns(entries: readonly ElementEntry[]): SearchColumns {
  // In groups: a text with a character beyond Latin-1 (a name in Cyrillic) makes its group's
  // string two bytes per character, which is slower to search, but only its group's.
  const together = (texts: string[]) => {
    const out: string[] = [];
    for (let at = 0; at < texts.length; at += GROUP) {
      const group = texts.slice(at, at + GROUP);
      const parts = group.join(SEPARATOR).split(SEPARATOR);
      out.push(...(parts.length === group.length ? parts : group));
    }
    return out;
  };
  const haystacks = together(entries.map((e) => e.haystack));
  const keyWords = together(entries.map((e) => e.keyWords));
  entries.forEach((e, i) => {
    e.ordinal = i;
    e.haystack = haystacks[i];
    e.keyWords = keyWords[i];
  });
  return { haystacks, keyWords, rows: entries.map((e) => e.row) };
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

  private searchColumns: SearchColumns | null = null;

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
      this.searchColumns = searchColumns(all);
      primeSearch(this);
    }
    return this.elementList;
  }

  /** What a search reads of every element, by ordinal. */
  get columns(): SearchColumns {
    void this.elements;
    return this.searchColumns!;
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
