/**
 * Requests to the plug-in's resource provider. Paths are relative to the page, which the
 * provider serves from its root address, so "api/library.json" reaches the provider as
 * "/api/library.json" on every platform.
 */
import { LibraryClips } from '../library/LibraryClips';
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
  for (const pack of packs) readPack(pack);
  return { rootPath: str(root.rootPath), packs } as unknown as LibraryDocument;
}

function readPack(pack: Record<string, unknown>): void {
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

export function readSettings(json: unknown): GlobalSettings {
  const o = obj(json);
  return {
    onboardingCompleted: o.onboardingCompleted === true,
    sidebarSide: str(o.sidebarSide, 'right'),
    theme: str(o.theme, 'dark'),
    language: str(o.language, 'en'),
    keepKey: o.keepKey !== false,
    evenLoudness: o.evenLoudness !== false,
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
 * are shown first, from the plug-in's small packs' summary ("api/library-packs.json"): it is
 * handed to `onPacks`, which can show the pack list, and has a chance to paint before the long
 * work that follows. Should the summary fail, the packs come with the whole document.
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

  // The same document without its layout's whitespace, gzipped: a fifteenth of the bytes to
  // receive (the web view hands the page about 40 MB a second), unpacked by the engine as it
  // arrives. A server without it serves the library JSON itself.
  const packed = typeof DecompressionStream === 'function' ? await fetch('api/library-compact.json.gz', { cache: 'no-store' }) : null;
  // The clips go into columns as their packs are read (see LibraryClips.ts).
  if (packed?.ok && packed.body)
    return readLibraryAsItComes(new Response(packed.body.pipeThrough(new DecompressionStream('gzip'))), new LibraryClips());
  const response = await fetch('api/library.json', { cache: 'no-store' });
  if (!response.ok) throw new Error(`api/library.json: HTTP ${response.status}`);
  return readLibraryAsItComes(response, new LibraryClips());
}

/** Complete pack lines are parsed once about this much text has come (a few tens of
 * milliseconds of parsing at a time, so the page stays responsive meanwhile). */
const PACK_LINES_PER_PARSE = 1 << 21;

/**
 * Reads the library document from a response while it arrives. The compact form has each pack on
 * a line of its own, after a first line that opens the document and before a last one that closes
 * it:
 *
 *     {"rootPath":"/music","packs":[
 *     {"id":"A",...},
 *     {"id":"B",...}
 *     ]}
 *
 * A JSON string holds no raw line break, so each line break ends a pack's line: the packs that
 * have come are parsed and read while the rest still comes, and little is left to do when the
 * last byte is in. Any other text (the library JSON's own layout) is parsed whole at the end.
 *
 * Given `clips`, each pack's clips go into it as the pack is read, and the pack keeps only their
 * number (`elementCount`): the document's `clips` holds them.
 */
export async function readLibraryAsItComes(response: Response, clips?: LibraryClips): Promise<LibraryDocument> {
  const packs: LibraryPack[] = [];
  const keep = (pack: Record<string, unknown>) => {
    readPack(pack);
    const read = pack as unknown as LibraryPack;
    if (clips) {
      clips.add(read);
      read.elementCount = read.elements.length;
      read.elements = [];
    }
    packs.push(read);
  };
  const done = (rootPath: unknown): LibraryDocument =>
    clips ? { rootPath: str(rootPath), packs, clips: clips.finish() } : { rootPath: str(rootPath), packs };
  const whole = (text: string) => {
    const root = obj(JSON.parse(text));
    for (const pack of Array.isArray(root.packs) ? root.packs : []) if (isObject(pack)) keep(pack);
    return done(root.rootPath);
  };

  const reader = response.body?.getReader();
  if (!reader) {
    const text = await response.text();
    performance.mark(LIBRARY_RESPONSE_END);
    return whole(text);
  }
  // The text is cut into lines as bytes: a line break is one byte that no UTF-8 sequence holds,
  // and each batch of lines becomes one string only to be parsed (far less text for the engine to
  // collect than cutting strings).
  const decoder = new TextDecoder();
  let head: string | null = null; // the first line, once it has come
  // Every part decoded as it comes, when the text is not in lines of packs: what is left to do
  // once the last byte is in is joining the parts and the parse.
  let all: string[] | null = null;
  const wholeDecoder = new TextDecoder();
  const decoded = (parts: Uint8Array[]) => parts.map((p) => wholeDecoder.decode(p, { stream: true }));
  let rest: Uint8Array[] = []; // what came after the last line break
  let lines: Uint8Array[] = [];
  let linesLength = 0;
  // One buffer for every batch: hundreds of megabytes of short-lived buffers would stay with
  // the web process long after they were collected.
  let batch = new Uint8Array(0);

  const parseLines = () => {
    if (linesLength === 0) return;
    // "[" + the lines + "]", without the line breaks and the comma after the last pack.
    if (batch.length < linesLength + 2) batch = new Uint8Array(Math.max(linesLength + 2, 2 * batch.length));
    batch[0] = 0x5b;
    let at = 1;
    for (const line of lines) {
      batch.set(line, at);
      at += line.length;
    }
    while (at > 1 && (batch[at - 1] === 0x0a || batch[at - 1] === 0x0d || batch[at - 1] === 0x2c || batch[at - 1] === 0x20)) at--;
    batch[at++] = 0x5d;
    lines = [];
    linesLength = 0;
    for (const pack of JSON.parse(decoder.decode(batch.subarray(0, at))) as unknown[]) if (isObject(pack)) keep(pack);
  };
  const joined = (parts: Uint8Array[]) => {
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
      out.set(p, at);
      at += p.length;
    }
    return out;
  };

  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (all) {
      all.push(wholeDecoder.decode(value, { stream: true }));
      continue;
    }
    const lastBreak = value.lastIndexOf(0x0a);
    if (lastBreak < 0) {
      rest.push(value);
      // A long first line: not the form in lines.
      if (head === null && rest.reduce((n, p) => n + p.length, 0) > PACK_LINES_PER_PARSE) {
        all = decoded(rest);
        rest = [];
      }
      continue;
    }
    let complete = [...rest, value.subarray(0, lastBreak + 1)];
    rest = [value.subarray(lastBreak + 1)];
    if (head === null) {
      const first = joined(complete);
      const end = first.indexOf(0x0a);
      head = decoder.decode(first.subarray(0, end));
      complete = [first.subarray(end + 1)];
      if (!/^\{"rootPath":.*,"packs":\[$/.test(head)) {
        all = decoded([first, ...rest]);
        rest = [];
        continue;
      }
    }
    for (const part of complete) {
      lines.push(part);
      linesLength += part.length;
    }
    if (linesLength >= PACK_LINES_PER_PARSE) parseLines();
  }
  performance.mark(LIBRARY_RESPONSE_END);

  if (all) return whole(all.join('') + wholeDecoder.decode());
  if (head === null) return whole(decoder.decode(joined(rest)));
  parseLines();
  // The first line and the last one ("]}") make the document without its packs (or with the
  // last pack, had the last line break been left out).
  return whole(head + decoder.decode(joined(rest)));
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

/** After the next frame has been painted, and after the page's own "first list" mark (a task
 * queued from that same frame, see App.tsx), so that the long parse starts after both. */
const nextPaint = () =>
  new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(() => setTimeout(resolve, 0), 0)));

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
