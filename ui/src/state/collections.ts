/**
 * Favourites and recently played, as plain functions over sets and lists (kept by storage.ts).
 */
import { pushRecent } from './storage';

/** A preview reached by moving through the list counts as played once it has been heard this
 * long; one started on purpose (click, Enter, Space) counts at once. */
export const LISTENED_MS = 1000;

/** How a preview was started. */
export type PlayIntent = 'chosen' | 'browsing';

/** Toggles several clips at once: all become favourites, unless all already are (then none). */
export function toggleFavourites(favourites: ReadonlySet<string>, paths: readonly string[]): Set<string> {
  const next = new Set(favourites);
  const allOn = paths.length > 0 && paths.every((p) => favourites.has(p));
  for (const p of paths) {
    if (allOn) next.delete(p);
    else next.add(p);
  }
  return next;
}

/** The recent list after a preview was heard. */
export const recentAfterPlay = (recent: readonly string[], alcPath: string): string[] => pushRecent(recent, alcPath);
