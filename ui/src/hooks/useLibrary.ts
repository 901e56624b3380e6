import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { fetchLibrary, fetchSettings, fetchSystemInfo } from '../bridge/api';
import * as native from '../bridge/native';
import { LIBRARY_SEARCHABLE } from '../bridge/pageTimings';
import { LibraryIndex } from '../library/search';
import type { GlobalSettings, LibraryDocument, SystemInfo } from '../bridge/types';

/** 'packs': the packs are known but their clips are still being read (large libraries). */
export type LoadState =
  | { state: 'loading' }
  | { state: 'packs'; doc: LibraryDocument }
  | { state: 'ready'; doc: LibraryDocument }
  | { state: 'error' };

/** The library, the global settings and the system information, fetched when the page opens;
 * the settings follow "globalSettingsChanged" (a change made in any instance's window). */
export function useLibrary() {
  const [load, setLoad] = useState<LoadState>({ state: 'loading' });
  const [answered, setAnswered] = useState<GlobalSettings | null>(null);
  // Changes since the page opened, made here or in another window. They win over the answer,
  // which may have been read before them.
  const [changed, setChanged] = useState<Partial<native.SettingsChange>>({});
  const settings = useMemo(() => answered && { ...answered, ...changed }, [answered, changed]);
  /** A setting this window changes: shown at once (the plug-in's event confirms it). */
  const changeSettings = useCallback(
    (change: Partial<native.SettingsChange>) => setChanged((before) => ({ ...before, ...change })),
    [],
  );
  const [info, setInfo] = useState<SystemInfo | null>(null);

  // Each fetch is numbered; only the newest may change what is shown. A "libraryChanged" during
  // the first load starts a second fetch, and the first one's answer, if it comes later, is
  // older than what the second found.
  const newest = useRef(0);
  const fetchNewest = useCallback((onPacks?: (summary: LibraryDocument) => void) => {
    const asked = ++newest.current;
    const current = () => asked === newest.current;
    return fetchLibrary(onPacks && ((summary) => current() && onPacks(summary))).then(
      (doc) => current() && setLoad({ state: 'ready', doc }),
      () => current() && setLoad({ state: 'error' }),
    );
  }, []);

  const reload = useCallback(() => {
    setLoad({ state: 'loading' });
    void fetchNewest((summary) => setLoad({ state: 'packs', doc: summary }));
  }, []);

  /** The library again, keeping what is on screen until the new one is read (a refresh). */
  const refresh = useCallback(() => fetchNewest(), []);

  useEffect(() => {
    reload();
    // No settings: the defaults hold and the tour stays closed.
    fetchSettings().then(setAnswered, () => {});
    fetchSystemInfo().then(setInfo, () => {});
    return native.onGlobalSettingsChanged(changeSettings);
  }, []);

  const index = useMemo(
    () => (load.state === 'ready' || load.state === 'packs' ? new LibraryIndex(load.doc) : null),
    [load],
  );
  const complete = load.state === 'ready';
  // Make the clips searchable right after the list is on screen, so the first keystroke does
  // not pay for it: the clips came in columns with their search texts (see LibraryClips.ts), and
  // what is left is the search loop's warm-up. Preact runs an effect after the frame that shows
  // the list, and the timer lets that frame paint first.
  const [primed, setPrimed] = useState<LibraryIndex | null>(null);
  useEffect(() => {
    if (!index || !complete) return;
    const id = setTimeout(() => {
      void index.columns;
      performance.mark(LIBRARY_SEARCHABLE);
      setPrimed(index);
    }, 0);
    return () => clearTimeout(id);
  }, [index, complete]);
  /** The whole library can be searched without a wait. */
  const searchable = complete && index !== null && primed === index;

  return { load, settings, changeSettings, info, reload, refresh, index, complete, searchable };
}
