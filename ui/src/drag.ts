/**
 * Dragging clips out of the page, as pure logic. A drag carries either the clips' own files or
 * their loops as audio (WAV files the plug-in writes at the host's tempo); a setting picks the
 * default and a held Ctrl or Alt flips it for one drag. The plug-in prepares the files of a drag
 * ahead of it (`prepareDrag`), because the page must fill a drag's data in the very `dragstart`
 * event; the answers are kept here, one per kind and set of clips.
 */

export type DragKind = 'clip' | 'audio';

/** The plug-in's answer: the files, their percent-encoded `file://` URIs, and whether the page's
 * own drag carries them (Linux) or the plug-in starts the system's drag (macOS, Windows). */
export interface DragFiles {
  files: string[];
  uris: string[];
  pageDrag: boolean;
}

export interface Modifiers {
  ctrlKey?: boolean;
  altKey?: boolean;
}

const NO_FILES: DragFiles = { files: [], uris: [], pageDrag: false };

/** What a drag carries: the setting, flipped while Ctrl or Alt is held. */
export function dragKindFor(setting: DragKind, held: Modifiers): DragKind {
  const flip = held.ctrlKey === true || held.altKey === true;
  return flip === (setting === 'audio') ? 'clip' : 'audio';
}

/** Reads the plug-in's answer; anything of another shape reads as no files. Files and URIs are
 * kept only in pairs, so the two lists always match. */
export function readDragFiles(answer: unknown): DragFiles {
  if (answer === null || typeof answer !== 'object') return NO_FILES;
  const o = answer as Record<string, unknown>;
  const files = Array.isArray(o.files) ? o.files : [];
  const uris = Array.isArray(o.uris) ? o.uris : [];
  const pairs = files
    .map((f, i) => [f, uris[i]] as const)
    .filter((p): p is readonly [string, string] => typeof p[0] === 'string' && typeof p[1] === 'string' && p[0] !== '');
  return { files: pairs.map((p) => p[0]), uris: pairs.map((p) => p[1]), pageDrag: o.pageDrag === true };
}

/** A `text/uri-list` body: one URI a line, lines ended by CR LF (RFC 2483). */
export function uriListText(uris: readonly string[]): string {
  return uris.map((u) => u + '\r\n').join('');
}

export const dragKey = (kind: DragKind, alcPaths: readonly string[]) => kind + '\n' + alcPaths.join('\n');

/** The answers of the plug-in, newest last; at most `limit` are kept. */
export class DragCache {
  private readonly entries = new Map<string, DragFiles | 'pending'>();

  constructor(private readonly limit = 64) {}

  /** The prepared files, or undefined while they are being prepared or were never asked for. */
  get(key: string): DragFiles | undefined {
    const value = this.entries.get(key);
    return value === 'pending' ? undefined : value;
  }

  /** Asks `prepare` once per key (again after a failed or empty answer). */
  request(key: string, prepare: () => Promise<DragFiles>): void {
    const known = this.entries.get(key);
    if (known === 'pending' || (known && known.files.length > 0)) return;
    this.entries.set(key, 'pending');
    while (this.entries.size > this.limit) this.entries.delete(this.entries.keys().next().value as string);
    // An answer for a key evicted meanwhile is dropped.
    prepare().then(
      (files) => this.entries.get(key) === 'pending' && this.entries.set(key, files),
      () => this.entries.get(key) === 'pending' && this.entries.delete(key),
    );
  }
}
