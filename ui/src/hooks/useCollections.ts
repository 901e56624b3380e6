import { useState } from 'preact/hooks';
import { recentAfterPlay, toggleFavourites } from '../state/collections';
import * as storage from '../state/storage';

/** Favourites and recently played, remembered through storage.ts. */
export function useCollections() {
  const [favourites, setFavourites] = useState(storage.loadFavourites);
  const [recent, setRecent] = useState(storage.loadRecent);
  return {
    favourites,
    recent,
    toggleFavourites(paths: readonly string[]) {
      setFavourites((f) => {
        const next = toggleFavourites(f, paths);
        storage.saveFavourites(next);
        return next;
      });
    },
    heard(alcPath: string) {
      setRecent((r) => {
        const next = recentAfterPlay(r, alcPath);
        storage.saveRecent(next);
        return next;
      });
    },
  };
}
