/**
 * The plug-in's user-data store, as the page sees it: one JSON object that the plug-in keeps in a
 * file of its own (`getUserData`), changed by operations (`updateUserData`) rather than replaced,
 * so that two windows writing at once both keep what they added. WebKit's localStorage cannot
 * hold this in a Linux plug-in: every window gets a new, empty storage folder.
 *
 * `initUserData` runs before the first render and keeps a snapshot; reads come from the snapshot
 * and writes change it at once and go on to the plug-in. Without the store (a plain browser, the
 * tests' stand-in) nothing is active and storage.ts keeps using localStorage.
 */

/** An update for `updateUserData`: `set` replaces values, `add` puts strings at the front of a
 * list (moving an existing copy), `remove` takes them out, `limit` caps a list's length. */
export interface UserDataChanges {
  set?: Record<string, unknown>;
  add?: Record<string, string[]>;
  remove?: Record<string, string[]>;
  limit?: Record<string, number>;
}

export type UserData = Record<string, unknown>;

/** The keys that are lists of clip paths; everything else is a plain value. */
export const LIST_KEYS = ['favourites', 'recent'] as const;

const isObject = (v: unknown): v is UserData => v !== null && typeof v === 'object' && !Array.isArray(v);
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === 'string') : []);

/** The same operations as the plug-in's store applies them (core/UserDataStore). */
export function applyChanges(data: UserData, changes: UserDataChanges): UserData {
  const next: UserData = { ...data, ...(changes.set ?? {}) };
  for (const [key, entries] of Object.entries(changes.add ?? {})) {
    let list = strings(next[key]);
    for (const e of entries) list = [e, ...list.filter((x) => x !== e)];
    next[key] = list;
  }
  for (const [key, entries] of Object.entries(changes.remove ?? {})) {
    next[key] = strings(next[key]).filter((x) => !entries.includes(x));
  }
  for (const [key, cap] of Object.entries(changes.limit ?? {})) {
    if (Array.isArray(next[key])) next[key] = strings(next[key]).slice(0, Math.max(0, cap));
  }
  return next;
}

/** The changes that turn the list `before` into `after` without replacing it, so that entries
 * another window added meanwhile stay. Order: `after`'s first entry ends up first. */
export function listChanges(key: string, before: readonly string[], after: readonly string[], limit?: number): UserDataChanges {
  const added = after.filter((e) => !before.includes(e));
  const removed = before.filter((e) => !after.includes(e));
  const changes: UserDataChanges = {};
  // A list whose order matters (recently played) sends all of it, last first, so the store
  // ends up in the page's order; entries only the store has follow.
  const reordered = limit !== undefined && after.some((e, i) => before[i] !== e);
  const toAdd = reordered ? [...after].reverse() : added;
  if (toAdd.length > 0) changes.add = { [key]: toAdd };
  if (removed.length > 0) changes.remove = { [key]: removed };
  if (limit !== undefined) changes.limit = { [key]: limit };
  return changes;
}

/** Kept by the plug-in's own state, not by the store: the volume is the plug-in's parameter. */
const NOT_TAKEN_OVER = ['volume'];

/** What localStorage holds under the page's prefix, as changes for an empty store (taken over
 * once). Values that are not JSON, and those the plug-in keeps itself, are left behind. */
export function migrationChanges(entries: Iterable<[string, string]>, prefix: string): UserDataChanges | null {
  const set: Record<string, unknown> = {};
  const add: Record<string, string[]> = {};
  let any = false;
  for (const [name, text] of entries) {
    if (!name.startsWith(prefix)) continue;
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      continue;
    }
    const key = name.slice(prefix.length);
    if (NOT_TAKEN_OVER.includes(key)) continue;
    if ((LIST_KEYS as readonly string[]).includes(key)) add[key] = strings(value).reverse();
    else set[key] = value;
    any = true;
  }
  return any ? { set, add } : null;
}

// ---- The store in this page -----------------------------------------------------------------

export interface UserDataBridge {
  get(): Promise<unknown>;
  update(changes: UserDataChanges): Promise<unknown>;
}

let snapshot: UserData | null = null;
let bridge: UserDataBridge | null = null;

/** True once the plug-in's store answered: storage.ts then reads and writes through it. */
export function userDataActive(): boolean {
  return snapshot !== null;
}

export function userDataValue(key: string): unknown {
  return snapshot?.[key];
}

/** Applies the changes to the snapshot at once and sends them to the plug-in. */
export function updateUserData(changes: UserDataChanges): void {
  if (!snapshot || !bridge) return;
  snapshot = applyChanges(snapshot, changes);
  bridge.update(changes).catch(() => {
    /* The snapshot keeps the change for this window. */
  });
}

/**
 * Asks the plug-in for its store, and hands it what localStorage holds when the store is empty
 * (once: afterwards the store is not empty). Gives up after `timeoutMs`, leaving localStorage in
 * use. Resolves in every case.
 */
export async function initUserData(
  use: UserDataBridge | null,
  local: Storage | null,
  prefix: string,
  timeoutMs = 3000,
): Promise<void> {
  snapshot = null;
  bridge = null;
  if (!use) return;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<undefined>((resolve) => {
    timer = setTimeout(() => resolve(undefined), timeoutMs);
  });
  try {
    const answer = await Promise.race([use.get(), timeout]);
    if (!isObject(answer)) return;
    bridge = use;
    snapshot = answer;
    if (Object.keys(answer).length === 0 && local) {
      const entries: [string, string][] = [];
      for (let i = 0; i < local.length; i++) {
        const name = local.key(i);
        const text = name === null ? null : local.getItem(name);
        if (name !== null && text !== null) entries.push([name, text]);
      }
      const changes = migrationChanges(entries, prefix);
      if (changes) updateUserData(changes);
    }
  } catch {
    snapshot = null;
    bridge = null;
  } finally {
    clearTimeout(timer);
  }
}
