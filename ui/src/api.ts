/**
 * Requests to the plug-in's resource provider. Paths are relative to the page, which the
 * provider serves from its root address, so "api/library.json" reaches the provider as
 * "/api/library.json" on every platform.
 */
import { LIBRARY_RESPONSE_END } from './pageTimings';
import type { GlobalSettings, LibraryDocument, LibraryPack, SystemInfo } from './types';

async function getJson(path: string): Promise<unknown> {
  const response = await fetch(path, { cache: 'no-store' });
  if (!response.ok) throw new Error(`${path}: HTTP ${response.status}`);
  return response.json();
}

const str = (v: unknown, fallback = ''): string =>
  typeof v === 'string' ? v : v == null ? fallback : String(v);
const int = (v: unknown): number => {
  const n = Number(v);
  return Number.isFinite(n) ? Math.round(n) : 0;
};
const isObject = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === 'object' && !Array.isArray(v);
const obj = (v: unknown): Record<string, unknown> => (isObject(v) ? v : {});

/**
 * Reads the library JSON into typed records, in place: the parsed objects are kept (an element's
 * "renders" object is handed back to the plug-in exactly as the document gave it) and only a
 * member of the wrong type is replaced by its documented empty value, so an odd document can
 * never break the page.
 */
export function readLibrary(json: unknown): LibraryDocument {
  const root = obj(json);
  const packs = (Array.isArray(root.packs) ? root.packs : []).filter(isObject);
  for (const pack of packs) {
    pack.id = str(pack.id);
    pack.name = str(pack.name);
    pack.key = typeof pack.key === 'string' ? pack.key : null;
    pack.bpm = int(pack.bpm);
    pack.version = str(pack.version);
    pack.author = str(pack.author);
    pack.checkedBy = str(pack.checkedBy);
    pack.genre = str(pack.genre);
    pack.coverPath = str(pack.coverPath);
    pack.modified = typeof pack.modified === 'number' && Number.isFinite(pack.modified) ? pack.modified : 0;
    const elements = (Array.isArray(pack.elements) ? pack.elements : []).filter(isObject);
    for (const el of elements) {
      if (typeof el.name !== 'string') el.name = str(el.name);
      if (typeof el.category !== 'string') el.category = str(el.category);
      if (typeof el.subcategory !== 'string') el.subcategory = str(el.subcategory);
      if (typeof el.key !== 'string') el.key = null;
      if (typeof el.bpm !== 'number') el.bpm = int(el.bpm);
      if (typeof el.device !== 'string') el.device = str(el.device);
      if (typeof el.hasProjectFolder !== 'boolean') el.hasProjectFolder = false;
      if (typeof el.alcPath !== 'string') el.alcPath = str(el.alcPath);
      if (!isObject(el.renders)) el.renders = {};
    }
    pack.elements = elements;
  }
  return { rootPath: str(root.rootPath), packs } as unknown as LibraryDocument;
}

export function readSettings(json: unknown): GlobalSettings {
  const o = obj(json);
  return {
    onboardingCompleted: o.onboardingCompleted === true,
    sidebarSide: str(o.sidebarSide, 'right'),
    theme: str(o.theme, 'dark'),
    language: str(o.language, 'en'),
    keepKey: o.keepKey !== false,
    currentHostBpm: int(o.currentHostBpm),
  };
}

export function readSystemInfo(json: unknown): SystemInfo {
  const o = obj(json);
  return {
    abletonVersion: str(o.abletonVersion, 'unknown'),
    os: str(o.os),
    cpu: str(o.cpu),
    pluginVersion: str(o.pluginVersion),
    sessionId: str(o.sessionId),
    hostPid: int(o.hostPid),
  };
}

/**
 * Fetches the library JSON. A large library takes a while to arrive and to parse, so the packs
 * are shown first: from the plug-in's small packs' summary ("api/library-packs.json"), or, when
 * there is none, read from the document itself with `scanPackHeaders`. Either is handed to
 * `onPacks`, which can show the pack list, and has a chance to paint before the long work that
 * follows.
 */
export async function fetchLibrary(onPacks?: (summary: LibraryDocument) => void): Promise<LibraryDocument> {
  // The document is asked for only once the summary has come and its pack list has painted:
  // asked for together, the web view may pass the document's request on first, and its
  // megabytes keep the web view's processes busy while the first paint waits for a core.
  const packs = onPacks ? await (takeEarly<LibraryDocument | null>('packs') ?? fetchPackSummary()) : null;
  if (onPacks && packs) {
    onPacks(packs);
    await nextPaint();
  }

  const response = await fetch('api/library.json', { cache: 'no-store' });
  if (!response.ok) throw new Error(`api/library.json: HTTP ${response.status}`);
  // Without a summary the packs are read from the text as it arrives.
  const scanner = onPacks && !packs ? new PackHeaderScanner() : null;
  const parts = await readParts(response, (part) => scanner?.push(part));
  performance.mark(LIBRARY_RESPONSE_END);
  if (onPacks && scanner && parts.reduce((n, p) => n + p.length, 0) > SCAN_THRESHOLD) {
    const summary = scanner.finish();
    if (summary) {
      onPacks(summary);
      await nextPaint();
    }
  }
  return readLibrary(JSON.parse(parts.join('')));
}

/**
 * A response's body as text, in the parts decoded as they arrived, each also given to `onPart`.
 * Putting the megabytes of a large library together into one string takes longer than parsing
 * them (the string's memory is new to the process): the caller does it once the packs are shown.
 */
async function readParts(response: Response, onPart: (part: string) => void): Promise<string[]> {
  const reader = response.body?.getReader();
  if (!reader) {
    const text = await response.text();
    onPart(text);
    return [text];
  }
  const decoder = new TextDecoder();
  const parts: string[] = [];
  const add = (part: string) => {
    parts.push(part);
    onPart(part);
  };
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    add(decoder.decode(value, { stream: true }));
  }
  add(decoder.decode());
  return parts;
}

/**
 * The first requests, started before the page has rendered anything (see main.tsx): the window
 * would otherwise ask for them only after its first render, a few hundred milliseconds later in
 * a plug-in's web view. Each is used once, by the first fetch of its kind.
 */
const early = new Map<string, Promise<unknown>>();

export function startEarlyRequests(): void {
  const start = (name: string, request: Promise<unknown>) => {
    request.catch(() => {}); // a failure is seen by the fetch that takes it
    early.set(name, request);
  };
  start('packs', fetchPackSummary());
  start('settings', getJson('api/global-settings.json'));
}

function takeEarly<T>(name: string): Promise<T> | undefined {
  const request = early.get(name) as Promise<T> | undefined;
  early.delete(name);
  return request;
}

/** The packs' summary, or null when it cannot be had (then the whole document serves). */
async function fetchPackSummary(): Promise<LibraryDocument | null> {
  try {
    const response = await fetch('api/library-packs.json', { cache: 'no-store' });
    return response.ok ? readPackSummary(await response.json()) : null;
  } catch {
    return null;
  }
}

/** The summary's packs as library packs without clips, counted by "elementCount". */
export function readPackSummary(json: unknown): LibraryDocument | null {
  const root = obj(json);
  if (!Array.isArray(root.packs)) return null;
  const doc = readLibrary(root);
  for (const pack of doc.packs) {
    const count = (pack as unknown as Record<string, unknown>).elementCount;
    pack.elementCount = typeof count === 'number' && Number.isFinite(count) && count >= 0 ? Math.floor(count) : 0;
  }
  return doc;
}

/** Below this size the whole document parses in a few milliseconds: no need for the scan. */
const SCAN_THRESHOLD = 1 << 20;

/** After the next frame has been painted, and after the page's own "first list" mark (a task
 * queued from that same frame, see App.tsx), so that the long parse starts after both. */
const nextPaint = () =>
  new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(() => setTimeout(resolve, 0), 0)));

/**
 * The packs of a library JSON text without their clips: each pack's members up to "elements"
 * (written before it, in a fixed order) parsed on their own, and its clip count from the
 * "alcPath" members that follow. Gives null when the text is not laid out that way; the caller
 * then waits for the full parse.
 */
export function scanPackHeaders(text: string): LibraryDocument | null {
  const scanner = new PackHeaderScanner();
  scanner.push(text);
  return scanner.finish();
}

const ROOT_PATH = /^\s*\{\s*"rootPath"\s*:\s*("(?:[^"\\]|\\.)*")/;
/** Where the root path must have been found. */
const ROOT_WITHIN = 65536;
/** Text kept behind the scan for the next pack's members before "coverPath" (a few hundred
 * characters in any real library). */
const KEEP = 65536;
const COVER = '"coverPath"';
const ALC = '"alcPath"';

/**
 * `scanPackHeaders` over a text given part by part as it arrives, keeping only a little of it:
 * the packs are known as soon as the last part has come, without first putting the megabytes
 * together.
 *
 * Only packs have "coverPath" (their last member before "elements"), only clips have "alcPath",
 * and a quote inside a name is escaped, so neither name can appear in one. Plain indexOf for
 * each: far faster over megabytes than one regular expression for both, which stops at every
 * quote.
 */
export class PackHeaderScanner {
  private text = '';
  private root: string | null = null;
  private readonly packs: LibraryPack[] = [];
  private current: LibraryPack | null = null;
  /** In `text`: the last "elements" (a pack's members start after it) and how far the clips
   * have been counted. */
  private floor = 0;
  private counted = 0;
  private failed = false;

  push(part: string): void {
    if (this.failed) return;
    this.text += part;
    this.scan(false);
  }

  /** The packs, once the whole text has been pushed; null when it is not laid out as expected. */
  finish(): LibraryDocument | null {
    if (!this.failed) this.scan(true);
    if (this.failed || this.root === null) return null;
    if (this.current) this.packs.push(this.current);
    this.current = null;
    return readLibrary({ rootPath: this.root, packs: this.packs });
  }

  private scan(final: boolean): void {
    try {
      if (this.root === null && !this.readRoot(final)) return;
      const text = this.text;
      for (let coverAt = text.indexOf(COVER, this.counted); coverAt >= 0; coverAt = text.indexOf(COVER, this.counted)) {
        const idAt = text.lastIndexOf('"id"', coverAt);
        const open = text.lastIndexOf('{', idAt);
        if (idAt < this.floor || open < this.floor || text.slice(open + 1, idAt).trim() !== '') return this.fail();
        const elementsAt = text.indexOf('"elements"', coverAt);
        if (elementsAt < 0) return final ? this.fail() : undefined;
        // The clips of the pack before: no pack's members hold "alcPath".
        this.count(coverAt);
        if (this.current) this.packs.push(this.current);
        const header = JSON.parse(text.slice(open, elementsAt).replace(/,\s*$/, '') + '}');
        this.current = { ...header, elements: [], elementCount: 0 };
        this.floor = this.counted = elementsAt;
      }
      // A name cut in two at the end is seen whole with the next part.
      this.count(final ? text.length : Math.max(this.counted, text.length - COVER.length));
      const drop = Math.min(this.counted, text.length - KEEP);
      if (drop > 0) {
        this.text = text.slice(drop);
        this.floor = Math.max(0, this.floor - drop);
        this.counted -= drop;
      }
    } catch {
      this.fail();
    }
  }

  /** Counts the clips named from `counted` up to `end`. */
  private count(end: number): void {
    let n = 0;
    for (let at = this.text.indexOf(ALC, this.counted); at >= 0 && at < end; at = this.text.indexOf(ALC, at + ALC.length)) n++;
    if (this.current) this.current.elementCount = (this.current.elementCount ?? 0) + n;
    else if (n > 0) throw new Error('a clip before the first pack');
    this.counted = Math.max(this.counted, end);
  }

  private readRoot(final: boolean): boolean {
    const match = ROOT_PATH.exec(this.text.slice(0, ROOT_WITHIN));
    if (!match) {
      if (final || this.text.length >= ROOT_WITHIN) this.fail();
      return false;
    }
    this.root = JSON.parse(match[1]);
    this.floor = this.counted = match[0].length;
    return true;
  }

  private fail(): void {
    this.failed = true;
    this.text = '';
  }
}

export const fetchSettings = async () =>
  readSettings(await (takeEarly<unknown>('settings') ?? getJson('api/global-settings.json')));
export const fetchSystemInfo = async () => readSystemInfo(await getJson('api/system-info.json'));

/**
 * Address of a pack's cover: the absolute path from the library JSON, escaped whole (every "/",
 * space and "+" included) so the provider's unescaping gives the path back unchanged.
 */
export function coverUrl(coverPath: string): string {
  return 'api/covers/' + encodeURIComponent(coverPath);
}
