/**
 * The page's own memory: favourites, recently played clips and small preferences, kept in the
 * plug-in's user-data store (userData.ts) when the plug-in has one, else in localStorage. Clips
 * are remembered by their "alcPath", the one identity an element has. Storage that is missing,
 * full or holds something odd is treated as empty.
 */
import { isProjectKey, type ProjectKey } from '../library/music';
import { listChanges, updateUserData, userDataActive, userDataValue } from './userData';

export const PREFIX = 'vokel.';
export const RECENT_LIMIT = 20;

function read(name: string): unknown {
  if (userDataActive()) return userDataValue(name);
  try {
    const text = window.localStorage.getItem(PREFIX + name);
    return text === null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

function write(name: string, value: unknown): void {
  if (userDataActive()) {
    updateUserData({ set: { [name]: value } });
    return;
  }
  try {
    window.localStorage.setItem(PREFIX + name, JSON.stringify(value));
  } catch {
    // Storage full or unavailable: the value lives until the page closes.
  }
}

const stringList = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((s): s is string => typeof s === 'string') : [];

export function loadFavourites(): Set<string> {
  return new Set(stringList(read('favourites')));
}

export function saveFavourites(favourites: Set<string>): void {
  if (userDataActive()) updateUserData(listChanges('favourites', stringList(read('favourites')), [...favourites]));
  else write('favourites', [...favourites]);
}

export function loadRecent(): string[] {
  return stringList(read('recent')).slice(0, RECENT_LIMIT);
}

export function saveRecent(recent: string[]): void {
  const list = recent.slice(0, RECENT_LIMIT);
  if (userDataActive()) updateUserData(listChanges('recent', stringList(read('recent')), list, RECENT_LIMIT));
  else write('recent', list);
}

/** `alcPath` first, without an older copy, at most RECENT_LIMIT entries. */
export function pushRecent(recent: readonly string[], alcPath: string): string[] {
  return [alcPath, ...recent.filter((p) => p !== alcPath)].slice(0, RECENT_LIMIT);
}

export function loadAutoAudition(): boolean {
  return read('autoAudition') !== false;
}

export function saveAutoAudition(on: boolean): void {
  write('autoAudition', on);
}

/** What a drag carries unless Ctrl or Alt is held, as the user chose it: the clip file or its
 * audio; null when never chosen (see `defaultDragKind`). */
export function loadDragAs(): 'clip' | 'audio' | null {
  const v = read('dragAs');
  return v === 'audio' || v === 'clip' ? v : null;
}

export function saveDragAs(kind: 'clip' | 'audio'): void {
  write('dragAs', kind);
}

/** The project key the user chose last (a token of PROJECT_KEYS), or null for none. Inside the
 * plug-in each instance keeps its project's own key; this is what a new instance starts with. */
export function loadProjectKey(): ProjectKey | null {
  const v = read('projectKey');
  return isProjectKey(v) ? v : null;
}

export function saveProjectKey(key: ProjectKey | null): void {
  write('projectKey', key);
}

/** The volume a page in a plain browser last set, 0.8 (the plug-in's default) when it never set
 * one. Inside the plug-in the volume is the plug-in's parameter, kept in its own state: neither
 * is used there. */
export function loadVolume(): number {
  const v = read('volume');
  return typeof v === 'number' && v >= 0 && v <= 1 ? v : 0.8;
}

export function saveVolume(volume: number): void {
  write('volume', volume);
}

/** The sort each list was last shown in (see sort.ts); unknown entries are left out. */
export function loadSorts(): Record<string, string> {
  const v = read('sorts');
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return {};
  return Object.fromEntries(Object.entries(v).filter((e): e is [string, string] => typeof e[1] === 'string'));
}

export function saveSorts(sorts: Record<string, string>): void {
  write('sorts', sorts);
}

/** What the window last showed (see windowState.ts, which reads it). */
export function loadWindowState(): unknown {
  return read('window');
}

export function saveWindowState(state: object): void {
  write('window', state);
}
