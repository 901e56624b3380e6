/**
 * The library's clips in columns: typed arrays indexed by a clip's ordinal (its place in the
 * library's order), one table of the strings many clips share, and the clips' own texts joined
 * per pack. A library of 200,000 clips kept as an object per clip (with its name, its
 * paths and its renders as strings of their own) holds hundreds of megabytes in the web view;
 * here a clip costs a few dozen bytes beside its name and subcategory, which are joined with
 * those of its pack into one string. A clip's record (`LibraryElement`) is
 * made when asked for: for the rows on screen, a clip played or dragged.
 *
 * Paths are kept as templates: a clip's path with its name replaced by a mark
 * (".../Pack_alc/\u0001 Project/\u0001.alc"), which the clips of a pack share, so each is in the
 * string table once. The search texts (see search.ts) are built here as the clips come in.
 */
import { fold, foldShort, keyWordsOf } from './fold';
import { keySearchForms } from './music';
import type { LibraryElement, LibraryPack, Renders } from '../bridge/types';

/** Stands for the clip's name in a path template; no file name holds it. */
const NAME_MARK = '\u0001';
/** Search texts are joined (and split again) this many at a time (see `layOut`). */
const BLOCK = 256;
const SEPARATOR = '\u0000';
/** Room for the ordinals beside a 27-bit hash in a double (see `finish`). */
const ORDINALS = 2 ** 26;

/** Strings interned: each distinct one kept once, named by a number. */
export class StringTable {
  readonly strings: string[] = [];
  private readonly ids = new Map<string, number>();

  id(s: string): number {
    let id = this.ids.get(s);
    if (id === undefined) {
      id = this.strings.length;
      this.strings.push(s);
      this.ids.set(s, id);
    }
    return id;
  }

  get(id: number): string {
    return this.strings[id];
  }
}

/** A copy of `a` at length `size`: longer (zeros after), or cut. */
function grown<T extends Uint32Array | Int32Array | Float64Array | Uint8Array>(a: T, size = a.length * 2): T {
  const out = new (a.constructor as new (n: number) => T)(size);
  out.set(a.subarray(0, size));
  return out;
}

/** A clip's template of `path`: its name marked, or the path as it is (a negative id) when the
 * name is empty or the path already holds the mark. */
function templateOf(strings: StringTable, path: string, name: string): number {
  if (name === '' || path.includes(NAME_MARK) || !path.includes(name)) return ~strings.id(path);
  return strings.id(path.replaceAll(name, NAME_MARK));
}

const fromTemplate = (strings: StringTable, id: number, name: string): string =>
  id < 0 ? strings.get(~id) : strings.get(id).replaceAll(NAME_MARK, name);

/** FNV-1a of a string's code units, 27 bits of it: finds a clip by its path without a map of
 * every path. */
function hashOf(s: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 0x01000193);
  return h >>> 5;
}

/** What a search reads of every clip, by ordinal. */
export interface SearchColumns {
  /** Name, category, device and key forms, folded, then a line break and the pack's name,
   * genre and author: one string to scan per query word. No query word holds a line break, so
   * none matches across the two. */
  texts: string[];
  /** The key-shaped whole words of each text (see fold.keyWordsOf), interned. */
  keyWords: string[];
}

/** The clips of a library, read pack by pack (see `add`), then finished once (`finish`). */
export class LibraryClips {
  readonly strings = new StringTable();
  /** Clips so far. */
  count = 0;
  /** Per pack added: its first clip; one more entry closes the last pack. */
  private packStarts = new Uint32Array(64);
  packCount = 0;

  /** Per clip, by ordinal: its pack's place, the string table's ids of its category, device
   * and key (-1: none), its tempo and its pack's when it has none, whether it has a project
   * folder, its path's template and the hash of its path, where its name and its subcategory
   * start in its pack's text, and where its renders start (one more entry closes the last
   * clip's). */
  private c = {
    pack: new Uint32Array(1024),
    category: new Int32Array(1024),
    device: new Int32Array(1024),
    key: new Int32Array(1024),
    bpm: new Float64Array(1024),
    tempo: new Float64Array(1024),
    folder: new Uint8Array(1024),
    path: new Int32Array(1024),
    hash: new Uint32Array(1024),
    name: new Uint32Array(1024),
    sub: new Uint32Array(1024),
    renders: new Uint32Array(1025),
  };
  /** Per pack: its clips' names and subcategories, joined (see `name`). */
  private readonly packTexts: string[] = [];
  /** Per render, two numbers: the string table's id of its tempo, its path's template. */
  private renders = new Int32Array(2048);
  private renderCount = 0;
  /** Renders whose values are not all paths, kept as the document gave them. */
  private readonly oddRenders = new Map<number, Renders>();

  /** What a search reads of every clip. */
  readonly search: SearchColumns = { texts: [], keyWords: [] };
  private readonly keyWordTable = new Map<string, string>();
  private pendingTexts: string[] = [];
  private byPath: Float64Array | null = null;

  /** Adds a pack's clips (its records read, see api.readLibrary) as its next pack. */
  add(pack: LibraryPack): void {
    if (this.packCount + 2 > this.packStarts.length) this.packStarts = grown(this.packStarts);
    const p = this.packCount++;
    this.packStarts[p] = this.count;
    const packText = fold(`${pack.name} | ${pack.genre} | ${pack.author}`);
    const s = this.strings;
    const texts: string[] = [];
    let at = 0;
    for (const el of pack.elements) {
      const i = this.count;
      const c = this.c;
      if (i + 1 === c.renders.length) this.resize(2 * i);
      c.pack[i] = p;
      c.category[i] = s.id(el.category);
      c.device[i] = s.id(el.device);
      c.key[i] = el.key === null ? -1 : s.id(el.key);
      c.bpm[i] = el.bpm;
      c.tempo[i] = el.bpm || pack.bpm;
      c.folder[i] = el.hasProjectFolder ? 1 : 0;
      c.path[i] = templateOf(s, el.alcPath, el.name);
      c.hash[i] = hashOf(el.alcPath);
      c.name[i] = at;
      c.sub[i] = at += el.name.length;
      at += el.subcategory.length;
      texts.push(el.name, el.subcategory);
      this.addRenders(i, el);
      this.addSearchText(el, packText);
      this.count++;
    }
    this.packStarts[p + 1] = this.count;
    this.packTexts.push(texts.join(''));
  }

  private addRenders(i: number, el: LibraryElement): void {
    const renders = el.renders;
    for (const t in renders) {
      const path = renders[t];
      if (typeof path !== 'string') {
        // Renders that are not all paths: kept as they are.
        this.renderCount = this.c.renders[i];
        this.oddRenders.set(i, renders);
        break;
      }
      if (this.renderCount === this.renders.length) this.renders = grown(this.renders);
      this.renders[this.renderCount++] = this.strings.id(t);
      this.renders[this.renderCount++] = templateOf(this.strings, path, el.name);
    }
    this.c.renders[i + 1] = this.renderCount;
  }

  /** The clip's search text (see `SearchColumns`), folded (see `layOut`) once `BLOCK` have
   * come. The clip name's tokens are, by the naming grammar, the category, the subcategory
   * words, key, tempo and device; the category, device and key forms (for "F#m") come from a
   * small cache. */
  private addSearchText(el: LibraryElement, packText: string): void {
    this.pendingTexts.push(
      el.name +
        ' | ' +
        foldShort(el.category) +
        ' | ' +
        foldShort(el.device) +
        ' | ' +
        (el.key ? foldShort(keySearchForms(el.key)) : '') +
        '\n' +
        packText,
    );
    if (this.pendingTexts.length === BLOCK) this.layOut();
  }

  /**
   * The pending search texts, folded and laid out one after another in memory: joined into one
   * string, folded at once (folding a folded part changes nothing, and the separator bounds
   * every change fold makes), and split again, so each is a slice of its block's string. Built
   * one by one, the texts lie scattered among other strings, and a search over every clip spends
   * most of its time waiting for memory (in V8 and JavaScriptCore alike). A block keeps a text
   * beyond Latin-1 (a name in Cyrillic, two bytes a character, slower to search) to its own
   * block.
   */
  private layOut(): void {
    const block = this.pendingTexts;
    this.pendingTexts = [];
    let texts = fold(block.join(SEPARATOR)).split(SEPARATOR);
    // A name that holds the separator: each text on its own.
    if (texts.length !== block.length) texts = block.map(fold);
    const { search, keyWordTable } = this;
    for (const text of texts) {
      search.texts.push(text);
      const words = keyWordsOf(text);
      let kept = keyWordTable.get(words);
      if (kept === undefined) keyWordTable.set(words, (kept = words));
      search.keyWords.push(kept);
    }
  }

  /** Each clip column at room for `n` clips. */
  private resize(n: number): void {
    const c = this.c as unknown as Record<string, Uint32Array>;
    for (const k in c) c[k] = grown(c[k], k === 'renders' ? n + 1 : n);
  }

  /** Ends the reading: the last texts laid out, the columns cut to their length, the clips
   * ordered by path for `find`. */
  finish(): this {
    this.layOut();
    const n = this.count;
    this.resize(n);
    this.renders = this.renders.slice(0, this.renderCount);
    this.packStarts = this.packStarts.slice(0, this.packCount + 1);
    // Hash and ordinal in one number (27 bits of hash times 2^26 plus an ordinal is exact in a
    // double): one native sort gives the clips by hash, ties in the library's order.
    const byPath = new Float64Array(n);
    for (let i = 0; i < n; i++) byPath[i] = this.c.hash[i] * ORDINALS + i;
    this.byPath = byPath.sort();
    this.c.hash = new Uint32Array(0);
    return this;
  }

  /** The first clip of the pack added `p`-th, and the one after its last. */
  packRange(p: number): [number, number] {
    return p < this.packCount ? [this.packStarts[p], this.packStarts[p + 1]] : [0, 0];
  }

  /** The place among the packs added of the clip's pack. */
  pack(i: number): number {
    return this.c.pack[i];
  }

  name(i: number): string {
    return this.packTexts[this.c.pack[i]].slice(this.c.name[i], this.c.sub[i]);
  }

  /** Its subcategory: from its name's end to the next clip's name in its pack's text. */
  private subcategory(i: number): string {
    const p = this.c.pack[i];
    const text = this.packTexts[p];
    return text.slice(this.c.sub[i], i + 1 < this.packStarts[p + 1] ? this.c.name[i + 1] : text.length);
  }

  categoryOf(i: number): string {
    return this.strings.get(this.c.category[i]);
  }

  deviceOf(i: number): string {
    return this.strings.get(this.c.device[i]);
  }

  keyOf(i: number): string | null {
    const k = this.c.key[i];
    return k < 0 ? null : this.strings.get(k);
  }

  /** The clip's own tempo, or its pack's when the clip name carries none. */
  tempoOf(i: number): number {
    return this.c.tempo[i];
  }

  alcPathOf(i: number): string {
    return fromTemplate(this.strings, this.c.path[i], this.name(i));
  }

  /** The clip's record, made anew: its renders as the document gave them. Without `paths`,
   * its path and renders are left empty (what the sort orders read, made for every clip). */
  element(i: number, paths = true): LibraryElement {
    const name = this.name(i);
    let renders = paths ? this.oddRenders.get(i) : {};
    if (!renders) {
      renders = {};
      for (let r = this.c.renders[i]; r < this.c.renders[i + 1]; r += 2)
        renders[this.strings.get(this.renders[r])] = fromTemplate(this.strings, this.renders[r + 1], name);
    }
    return {
      name,
      category: this.categoryOf(i),
      subcategory: this.subcategory(i),
      key: this.keyOf(i),
      bpm: this.c.bpm[i],
      device: this.deviceOf(i),
      hasProjectFolder: this.c.folder[i] === 1,
      alcPath: paths ? fromTemplate(this.strings, this.c.path[i], name) : '',
      renders,
    };
  }

  /** The first clip (in the library's order) whose clip file is `alcPath`, or -1. */
  find(alcPath: string): number {
    const byPath = this.byPath!;
    const hash = hashOf(alcPath) * ORDINALS;
    let lo = 0;
    let hi = byPath.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (byPath[mid] < hash) lo = mid + 1;
      else hi = mid;
    }
    for (let at = lo; at < byPath.length && byPath[at] < hash + ORDINALS; at++) {
      const i = byPath[at] - hash;
      if (this.alcPathOf(i) === alcPath) return i;
    }
    return -1;
  }

  /** The distinct values of the clips' devices or keys (none empty). */
  distinct(column: 'device' | 'key'): Set<string> {
    const out = new Set<string>();
    for (const id of new Set(this.c[column].subarray(0, this.count))) if (this.strings.strings[id]) out.add(this.strings.strings[id]);
    return out;
  }
}
