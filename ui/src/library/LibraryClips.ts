/**
 * The library's clips in columns: typed arrays indexed by a clip's ordinal (its place in the
 * library's order), one table of the strings many clips share, and the clips' own texts joined
 * into long strings. A library of 200,000 clips kept as an object per clip (with its name, its
 * paths and its renders as strings of their own) holds hundreds of megabytes in the web view;
 * here a clip costs a few dozen bytes beside its name. A clip's record (`LibraryElement`) is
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
/** Texts joined per chunk: short enough to slice fast, long enough that the strings' own
 * overhead vanishes. */
const CHUNK = 512;
/** Search texts are joined (and split again) this many at a time (see `laidOutTogether`). */
const BLOCK = 256;
const SEPARATOR = '\u0000';
/** Ordinals below this are found by hash (see `finish`). */
const ORDINALS = 2 ** 21;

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

/** Strings kept in order, `CHUNK` at a time joined into one: the i-th is a slice of its chunk. */
class TextColumn {
  private readonly chunks: string[] = [];
  private pending: string[] = [];
  /** Per string: where it ends in its chunk. */
  private ends = new Uint32Array(1024);
  length = 0;

  push(s: string): void {
    if (this.length === this.ends.length) this.ends = grown(this.ends);
    const start = this.length % CHUNK === 0 ? 0 : this.ends[this.length - 1];
    this.ends[this.length++] = start + s.length;
    this.pending.push(s);
    if (this.pending.length === CHUNK) this.seal();
  }

  /** Joins what is pending into a chunk (the last, shorter one at the end). */
  seal(): void {
    if (this.pending.length === 0) return;
    this.chunks.push(this.pending.join(''));
    this.pending = [];
  }

  get(i: number): string {
    const c = (i / CHUNK) | 0;
    if (c >= this.chunks.length) this.seal();
    const start = i % CHUNK === 0 ? 0 : this.ends[i - 1];
    return this.chunks[c].slice(start, this.ends[i]);
  }
}

function grown<T extends Uint32Array | Int32Array | Float64Array | Uint8Array>(a: T, size = a.length * 2): T {
  const out = new (a.constructor as new (n: number) => T)(Math.max(size, 16));
  out.set(a);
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

/** FNV-1a of a string's code units: finds a clip by its path without a map of every path. */
function hashOf(s: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 0x01000193);
  return h >>> 0;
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

  private packOf = new Uint32Array(1024);
  private category = new Int32Array(1024);
  private device = new Int32Array(1024);
  /** -1: no key. */
  private key = new Int32Array(1024);
  private bpm = new Float64Array(1024);
  private tempo = new Float64Array(1024);
  private projectFolder = new Uint8Array(1024);
  private alcPath = new Int32Array(1024);
  private pathHash = new Uint32Array(1024);
  /** Name and subcategory, two a clip. */
  private readonly texts = new TextColumn();
  /** Per clip: its first render; one more entry closes the last clip. */
  private renderStarts = new Uint32Array(1025);
  private renderTempo = new Int32Array(1024);
  private renderPath = new Int32Array(1024);
  private renderCount = 0;
  /** Renders whose values are not all paths, kept as the document gave them. */
  private readonly oddRenders = new Map<number, Renders>();

  private readonly searchTexts: string[] = [];
  private readonly keyWordList: string[] = [];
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
    for (const el of pack.elements) {
      const i = this.count;
      if (i === this.packOf.length) this.grow();
      this.packOf[i] = p;
      this.category[i] = s.id(el.category);
      this.device[i] = s.id(el.device);
      this.key[i] = el.key === null ? -1 : s.id(el.key);
      this.bpm[i] = el.bpm;
      this.tempo[i] = el.bpm || pack.bpm;
      this.projectFolder[i] = el.hasProjectFolder ? 1 : 0;
      this.alcPath[i] = templateOf(s, el.alcPath, el.name);
      this.pathHash[i] = hashOf(el.alcPath);
      this.texts.push(el.name);
      this.texts.push(el.subcategory);
      this.addRenders(i, el);
      this.addSearchText(el, packText);
      this.count++;
    }
    this.packStarts[p + 1] = this.count;
  }

  private addRenders(i: number, el: LibraryElement): void {
    const renders = el.renders;
    const tempos = Object.keys(renders);
    if (tempos.some((t) => typeof renders[t] !== 'string')) this.oddRenders.set(i, renders);
    else
      for (const t of tempos) {
        if (this.renderCount === this.renderTempo.length) {
          this.renderTempo = grown(this.renderTempo);
          this.renderPath = grown(this.renderPath);
        }
        this.renderTempo[this.renderCount] = this.strings.id(t);
        this.renderPath[this.renderCount++] = templateOf(this.strings, renders[t], el.name);
      }
    this.renderStarts[i + 1] = this.renderCount;
  }

  /** The clip's search text (see `SearchColumns`), built as its clips come in. The clip name's
   * tokens are, by the naming grammar, the category, the subcategory words, key, tempo and
   * device; the category, device and key forms (for "F#m") come from a small cache. */
  private addSearchText(el: LibraryElement, packText: string): void {
    const text =
      fold(el.name) +
      ' | ' +
      foldShort(el.category) +
      ' | ' +
      foldShort(el.device) +
      ' | ' +
      (el.key ? foldShort(keySearchForms(el.key)) : '') +
      '\n' +
      packText;
    const words = keyWordsOf(text);
    let kept = this.keyWordTable.get(words);
    if (kept === undefined) this.keyWordTable.set(words, (kept = words));
    this.keyWordList.push(kept);
    this.pendingTexts.push(text);
    if (this.pendingTexts.length === BLOCK) this.layOut();
  }

  /**
   * The pending search texts, laid out one after another in memory: joined into one string and
   * split again, so each is a slice of its block's string. Built one by one, the texts lie
   * scattered among other strings, and a search over every clip spends most of its time waiting
   * for memory (in V8 and JavaScriptCore alike). A block keeps a text beyond Latin-1 (a name in
   * Cyrillic, two bytes a character, slower to search) to its own block.
   */
  private layOut(): void {
    const block = this.pendingTexts;
    this.pendingTexts = [];
    const parts = block.join(SEPARATOR).split(SEPARATOR);
    for (const t of parts.length === block.length ? parts : block) this.searchTexts.push(t);
  }

  private grow(): void {
    this.packOf = grown(this.packOf);
    this.category = grown(this.category);
    this.device = grown(this.device);
    this.key = grown(this.key);
    this.bpm = grown(this.bpm);
    this.tempo = grown(this.tempo);
    this.projectFolder = grown(this.projectFolder);
    this.alcPath = grown(this.alcPath);
    this.pathHash = grown(this.pathHash);
    this.renderStarts = grown(this.renderStarts, this.packOf.length + 1);
  }

  /** Ends the reading: the last texts laid out, the columns cut to their length, the clips
   * ordered by path for `find`. */
  finish(): this {
    this.layOut();
    this.texts.seal();
    const n = this.count;
    this.packOf = this.packOf.slice(0, n);
    this.category = this.category.slice(0, n);
    this.device = this.device.slice(0, n);
    this.key = this.key.slice(0, n);
    this.bpm = this.bpm.slice(0, n);
    this.tempo = this.tempo.slice(0, n);
    this.projectFolder = this.projectFolder.slice(0, n);
    this.alcPath = this.alcPath.slice(0, n);
    this.renderStarts = this.renderStarts.slice(0, n + 1);
    this.renderTempo = this.renderTempo.slice(0, this.renderCount);
    this.renderPath = this.renderPath.slice(0, this.renderCount);
    this.packStarts = this.packStarts.slice(0, this.packCount + 1);
    // Hash and ordinal in one number (a 32-bit hash times 2^21 plus an ordinal below 2^21 is
    // exact in a double): one native sort gives the clips by hash, ties in the library's order.
    // A library beyond that (ten times the largest seen) is searched clip by clip.
    if (n >= ORDINALS) return this;
    const byPath = new Float64Array(n);
    for (let i = 0; i < n; i++) byPath[i] = this.pathHash[i] * ORDINALS + i;
    this.byPath = byPath.sort();
    this.pathHash = new Uint32Array(0);
    return this;
  }

  get search(): SearchColumns {
    return { texts: this.searchTexts, keyWords: this.keyWordList };
  }

  /** The first clip of the pack added `p`-th, and the one after its last. */
  packRange(p: number): [number, number] {
    return p < this.packCount ? [this.packStarts[p], this.packStarts[p + 1]] : [0, 0];
  }

  /** The place among the packs added of the clip's pack. */
  pack(i: number): number {
    return this.packOf[i];
  }

  name(i: number): string {
    return this.texts.get(2 * i);
  }

  categoryOf(i: number): string {
    return this.strings.get(this.category[i]);
  }

  deviceOf(i: number): string {
    return this.strings.get(this.device[i]);
  }

  keyOf(i: number): string | null {
    const k = this.key[i];
    return k < 0 ? null : this.strings.get(k);
  }

  /** The clip's own tempo, or its pack's when the clip name carries none. */
  tempoOf(i: number): number {
    return this.tempo[i];
  }

  alcPathOf(i: number): string {
    return fromTemplate(this.strings, this.alcPath[i], this.name(i));
  }

  /** The clip's record, made anew: its renders as the document gave them. Without `paths`,
   * its path and renders are left empty (what the sort orders read, made for every clip). */
  element(i: number, paths = true): LibraryElement {
    const name = this.name(i);
    let renders = paths ? this.oddRenders.get(i) : {};
    if (!renders) {
      renders = {};
      for (let r = this.renderStarts[i]; r < this.renderStarts[i + 1]; r++)
        renders[this.strings.get(this.renderTempo[r])] = fromTemplate(this.strings, this.renderPath[r], name);
    }
    return {
      name,
      category: this.categoryOf(i),
      subcategory: this.texts.get(2 * i + 1),
      key: this.keyOf(i),
      bpm: this.bpm[i],
      device: this.deviceOf(i),
      hasProjectFolder: this.projectFolder[i] === 1,
      alcPath: paths ? fromTemplate(this.strings, this.alcPath[i], name) : '',
      renders,
    };
  }

  /** The first clip (in the library's order) whose clip file is `alcPath`, or -1. */
  find(alcPath: string): number {
    const byPath = this.byPath;
    if (!byPath) {
      for (let i = 0; i < this.count; i++) if (this.alcPathOf(i) === alcPath) return i;
      return -1;
    }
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

  /** The distinct values of the clips' devices or keys (with `extra` ones), unsorted. */
  distinct(column: 'device' | 'key', extra: readonly (string | null)[] = []): Set<string> {
    const ids = new Set(column === 'device' ? this.device.subarray(0, this.count) : this.key.subarray(0, this.count));
    const out = new Set<string>();
    for (const e of extra) if (e) out.add(e);
    for (const id of ids) if (id >= 0 && this.strings.get(id)) out.add(this.strings.get(id));
    return out;
  }
}
