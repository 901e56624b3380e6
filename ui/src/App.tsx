import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { fetchLibrary, fetchSettings, fetchSystemInfo } from './api';
import { collectPageTimings, FIRST_LIST } from './pageTimings';
import { pickLanguage, textsFor } from './i18n';
import { keyAction, keyTargetOf } from './keys';
import { DragCache, dragKey, dragKindFor, uriListText, type DragKind } from './drag';
import { clipStatus, hasRenders, withFailure } from './clipStatus';
import { compareKeys } from './music';
import * as native from './native';
import {
  buildRows,
  firstSelectable,
  hasCriteria,
  heightOf,
  keyOf,
  moveSelection,
  packRowId,
  type Row,
  type SearchMemo,
  type View,
} from './rows';
import { LibraryIndex, NO_FILTERS, type ElementEntry, type Filters } from './search';
import * as storage from './storage';
import { openingWindowState, useRememberedWindow } from './windowState';
import type { GlobalSettings, LibraryDocument, SidebarSide, SystemInfo, Theme } from './types';
import { About } from './components/About';
import { Cover } from './components/Cover';
import { EmptyState } from './components/EmptyState';
import { BackIcon, CloseIcon, WarningIcon } from './components/Icons';
import { Onboarding } from './components/Onboarding';
import { PlayerBar } from './components/PlayerBar';
import { ElementRow, PackMeta, PackRow, SectionHeader } from './components/Rows';
import { SearchBar } from './components/SearchBar';
import { Sidebar } from './components/Sidebar';
import { VirtualList } from './components/VirtualList';

/** The render tempos of the library; any other host tempo is a mismatch. */
const STANDARD_TEMPOS = [120, 133, 145];
const EMPTY_SET: ReadonlySet<string> = new Set();
const EMPTY_LIST: readonly string[] = [];
/** The playing path of a preview whose clip the plug-in could not name. */
const UNKNOWN_CLIP = '?';
/** Progress events after a start at which the waveform is fetched (the first, then once more
 * after about half a second, in case the first answer still described the previous preview). */
const PEAK_REQUESTS_AT = [1, 10];

/** 'packs': the packs are known but their clips are still being read (large libraries). */
type LoadState =
  | { state: 'loading' }
  | { state: 'packs'; doc: LibraryDocument }
  | { state: 'ready'; doc: LibraryDocument }
  | { state: 'error' };

export const themeOf = (value: string | undefined): Theme => (value === 'light' ? 'light' : 'dark');
export const sideOf = (value: string | undefined): SidebarSide => (value === 'left' ? 'left' : 'right');

export function App() {
  const [load, setLoad] = useState<LoadState>({ state: 'loading' });
  const [settings, setSettings] = useState<GlobalSettings | null>(null);
  const [info, setInfo] = useState<SystemInfo | null>(null);
  const [onboarding, setOnboarding] = useState(false);
  const [opened] = useState(openingWindowState);
  const [view, setView] = useState<View>(opened.view);
  const [query, setQuery] = useState(opened.query);
  const [filters, setFilters] = useState<Filters>(opened.filters);
  const [selectedId, setSelectedId] = useState<string | null>(opened.selectedId);
  const [playingPath, setPlayingPath] = useState<string | null>(null);
  /** The playing clip's name as the plug-in gave it, for a clip the library list does not hold. */
  const [playingName, setPlayingName] = useState('');
  const [progress, setProgress] = useState(0);
  const [peaks, setPeaks] = useState<number[] | null>(null);
  const [volume, setVolume] = useState(storage.loadVolume);
  const [autoAudition, setAutoAudition] = useState(storage.loadAutoAudition);
  const [dragAs, setDragAs] = useState<DragKind>(storage.loadDragAs);
  const dragCache = useRef(new DragCache());
  const pageDrag = useRef(false); // the page's own drag carries files now (Linux)
  const [hostBpm, setHostBpm] = useState(0);
  const tempoEvents = useRef(0); // counts bpmChanged and bpmMismatch events
  const [mismatch, setMismatch] = useState(false);
  const [noticeOpen, setNoticeOpen] = useState(false);
  const [favourites, setFavourites] = useState(storage.loadFavourites);
  const [recent, setRecent] = useState(storage.loadRecent);
  /** Clips whose last preview the plug-in could not start. */
  const [failed, setFailed] = useState<ReadonlySet<string>>(EMPTY_SET);
  /** The tempo previews play at, from the plug-in (null until it says). */
  const [previewTempo, setPreviewTempo] = useState<{ bpm: number; hostPlaying: boolean } | null>(null);
  const [refreshing, setRefreshing] = useState(false);

  const searchRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  const language = pickLanguage(settings?.language);
  const texts = textsFor(language);
  const theme = themeOf(settings?.theme);
  const side = sideOf(settings?.sidebarSide);

  // ---- Loading --------------------------------------------------------------------------------

  const loadLibrary = useCallback(() => {
    setLoad({ state: 'loading' });
    fetchLibrary((summary) => setLoad({ state: 'packs', doc: summary })).then(
      (doc) => setLoad({ state: 'ready', doc }),
      () => setLoad({ state: 'error' }),
    );
  }, []);

  /** The library again, keeping what is on screen until the new one is read. */
  const reloadLibrary = useCallback(() => {
    fetchLibrary().then(
      (doc) => {
        setLoad({ state: 'ready', doc });
        setRefreshing(false);
      },
      () => {
        setLoad({ state: 'error' });
        setRefreshing(false);
      },
    );
  }, []);

  const applyHostBpm = (bpm: number) => {
    setHostBpm(bpm);
    if (bpm > 0 && !STANDARD_TEMPOS.includes(bpm)) setMismatch(true);
  };

  useEffect(() => {
    loadLibrary();
    fetchSettings().then(
      (s) => {
        setSettings(s);
        setOnboarding(!s.onboardingCompleted);
        applyHostBpm(s.currentHostBpm);
      },
      () => {
        /* No settings: the defaults hold and the tour stays closed. */
      },
    );
    fetchSystemInfo().then(setInfo, () => {});
  }, []);

  useLayoutEffect(() => {
    const root = document.documentElement;
    root.dataset.theme = theme;
    root.lang = language;
  }, [theme, language]);

  const index = useMemo(
    () => (load.state === 'ready' || load.state === 'packs' ? new LibraryIndex(load.doc) : null),
    [load],
  );
  const complete = load.state === 'ready';
  // Make the clips searchable right after the list is on screen, so the first keystroke does
  // not pay for it.
  useEffect(() => {
    if (!index || !complete) return;
    const id = setTimeout(() => void index.elements, 30);
    return () => clearTimeout(id);
  }, [index, complete]);
  const searchMemo = useRef<{ last?: SearchMemo }>({});
  const keyOptions = useMemo(() => index?.keys(compareKeys) ?? [], [index]);
  const tempoOptions = useMemo(() => index?.tempos() ?? [], [index]);

  // ---- Rows and selection ---------------------------------------------------------------------

  const rows: Row[] = useMemo(
    () =>
      index && (complete || (view.kind === 'packs' && !hasCriteria(query, filters)))
        ? buildRows({
            index,
            view,
            query,
            filters,
            favourites: view.kind === 'favourites' ? favourites : EMPTY_SET,
            recent: view.kind === 'recent' ? recent : EMPTY_LIST,
          }, searchMemo.current)
        : [],
    [index, view, query, filters, view.kind === 'favourites' && favourites, view.kind === 'recent' && recent],
  );

  const selectedIndex = useMemo(() => {
    const found = selectedId === null ? -1 : rows.findIndex((r) => r.id === selectedId);
    return found >= 0 ? found : firstSelectable(rows, 0);
  }, [rows, selectedId]);
  const selectedRow = selectedIndex >= 0 ? rows[selectedIndex] : undefined;
  const selectedElement = selectedRow?.kind === 'element' ? selectedRow.entry : null;
  const playingEntry = useMemo(
    () => (playingPath && index ? index.element(playingPath) ?? null : null),
    [playingPath, index],
  );

  // The first list on screen: marked once the frame that shows it has been painted (a task
  // queued from that frame's animation callback runs after its paint), then reported.
  const firstPaintMarked = useRef(false);
  useEffect(() => {
    if (!firstPaintMarked.current && rows.length > 0) {
      firstPaintMarked.current = true;
      requestAnimationFrame(() =>
        setTimeout(() => {
          performance.mark(FIRST_LIST);
          native.pageTimings(collectPageTimings(performance));
        }, 0),
      );
    }
  }, [rows]);

  useRememberedWindow({ view, query, filters, selectedId }, listRef, rows.length > 0, opened);
  // A pack the window showed last, or one a refresh took away: back to the packs.
  useEffect(() => {
    if (complete && index && view.kind === 'pack' && !index.packById.has(view.packId)) setView({ kind: 'packs' });
  }, [complete, index, view]);

  // ---- Playback -------------------------------------------------------------------------------

  const playingRef = useRef<string | null>(null);
  const progressCount = useRef(0);
  playingRef.current = playingPath;

  const play = (entry: ElementEntry) => {
    const path = entry.element.alcPath;
    if (!hasRenders(entry.element)) return; // nothing to audition
    setFailed((f) => withFailure(f, path, false));
    native.playElement(entry.element.renders, { alcPath: path, name: entry.element.name });
    progressCount.current = 0;
    setPlayingPath(path);
    setPlayingName(entry.element.name);
    setProgress(0);
    setPeaks(null);
    setRecent((r) => {
      const next = storage.pushRecent(r, path);
      storage.saveRecent(next);
      return next;
    });
  };

  const stop = () => {
    native.stopPlayback();
    setPlayingPath(null);
    setPlayingName('');
    setProgress(0);
    setPeaks(null);
  };

  const togglePlay = (entry: ElementEntry | null) => {
    if (!entry) return;
    if (playingPath === entry.element.alcPath) stop();
    else play(entry);
  };

  // The volume parameter and the preview tempo as the plug-in has them (a plain browser: none).
  useEffect(() => {
    native.getPluginState().then(
      (state) => {
        if (!state) return;
        setVolume(state.volume);
        if (state.previewBpm > 0) setPreviewTempo({ bpm: state.previewBpm, hostPlaying: state.hostPlaying });
      },
      () => {},
    );
  }, []);

  // A preview goes on while the window is closed: a new page shows what plays and can stop it.
  useEffect(() => {
    native.getPlaybackState().then(
      (state) => {
        if (!state.playing || playingRef.current !== null) return;
        setPlayingPath(state.alcPath || UNKNOWN_CLIP);
        setPlayingName(state.name);
        setProgress(state.progress);
        setPeaks(state.peaks);
        progressCount.current = state.peaks ? PEAK_REQUESTS_AT[PEAK_REQUESTS_AT.length - 1] : 0;
      },
      () => {},
    );
  }, []);

  useEffect(() => {
    const offs = [
      native.onPlaybackProgress(({ progress: p }) => {
        const path = playingRef.current;
        if (!path) return;
        setProgress(p);
        progressCount.current++;
        if (PEAK_REQUESTS_AT.includes(progressCount.current)) {
          native.getWaveformPeaks().then((values) => {
            if (playingRef.current !== path) return;
            if (values.length > 0) setPeaks(values);
            else progressCount.current = 0; // nothing loaded yet: ask again at the next event
          });
        }
      }),
      native.onPlaybackStopped(() => {
        setPlayingPath(null);
        setPlayingName('');
        setProgress(0);
        setPeaks(null);
      }),
      native.onBpmChanged(({ bpm }) => {
        tempoEvents.current++;
        setHostBpm(bpm);
        setMismatch(false);
        setNoticeOpen(false);
      }),
      native.onPlaybackFailed(({ alcPath }) => {
        setFailed((f) => withFailure(f, alcPath, true));
        if (playingRef.current !== alcPath) return;
        // What played before plays on (or nothing): show what the plug-in plays now.
        native.getPlaybackState().then(
          (state) => {
            if (playingRef.current !== alcPath) return;
            setPlayingPath(state.playing ? state.alcPath || UNKNOWN_CLIP : null);
            setPlayingName(state.playing ? state.name : '');
            setProgress(state.progress);
            setPeaks(state.peaks);
          },
          () => {},
        );
      }),
      native.onVolumeChanged(({ volume: v }) => setVolume(v)),
      native.onPreviewTempoChanged(setPreviewTempo),
      native.onLibraryChanged(() => reloadLibrary()),
      native.onBpmMismatch(() => {
        setMismatch(true);
        setNoticeOpen(true);
        // The event carries no tempo; the settings answer carries the host's current one,
        // unless a newer tempo event came while it was on its way.
        const asked = ++tempoEvents.current;
        fetchSettings().then(
          (s) => tempoEvents.current === asked && s.currentHostBpm > 0 && setHostBpm(s.currentHostBpm),
          () => {},
        );
      }),
    ];
    return () => offs.forEach((off) => off());
  }, []);

  // ---- Favourites, navigation -----------------------------------------------------------------

  const toggleFavourite = (alcPath: string) => {
    setFavourites((f) => {
      const next = new Set(f);
      if (next.has(alcPath)) next.delete(alcPath);
      else next.add(alcPath);
      storage.saveFavourites(next);
      return next;
    });
  };

  const openPack = (packId: string) => {
    setView({ kind: 'pack', packId });
    setSelectedId(null);
  };

  const navigate = (section: Exclude<View['kind'], 'pack'>) => {
    const fromPack = view.kind === 'pack' ? view.packId : null;
    setView({ kind: section } as View);
    setSelectedId(section === 'packs' && fromPack ? packRowId(fromPack) : null);
  };

  const back = () => {
    if (view.kind === 'pack') navigate('packs');
  };

  const selectRow = (i: number, audition: boolean) => {
    const row = rows[i];
    if (!row) return;
    setSelectedId(row.id);
    if (row.kind === 'element') prepareDrag(row.entry, dragAs);
    if (audition && autoAudition && row.kind === 'element') play(row.entry);
  };

  // ---- Dragging -------------------------------------------------------------------------------

  /** Asks the plug-in for a drag's files ahead of the drag (answers are kept). */
  const prepareDrag = (entry: ElementEntry, kind: DragKind) => {
    const e = entry.element;
    dragCache.current.request(dragKey(kind, [e.alcPath]), () =>
      native.prepareDrag([{ alcPath: e.alcPath, renders: e.renders }], kind),
    );
  };

  const startDrag = (entry: ElementEntry, ev: DragEvent) => {
    const path = entry.element.alcPath;
    const prepared = dragCache.current.get(dragKey(dragKindFor(dragAs, ev), [path]));
    const data = ev.dataTransfer;
    pageDrag.current = false;
    if (!prepared || prepared.files.length === 0 || !prepared.pageDrag || !data) {
      // The plug-in starts the system's drag (macOS, Windows), or the files are not ready yet.
      ev.preventDefault();
      if (prepared && prepared.files.length > 0 && !prepared.pageDrag) native.startDrag(path, prepared.files);
      return;
    }
    data.setData('text/uri-list', uriListText(prepared.uris));
    data.setData('text/plain', uriListText(prepared.uris));
    data.effectAllowed = 'copy';
    pageDrag.current = true;
    native.startDrag(path, prepared.files);
  };

  /** Keyboard moves: a move that stays on the same row (at an end of the list) plays nothing. */
  const moveTo = (i: number) => {
    if (i !== selectedIndex) selectRow(i, true);
  };

  const activate = () => {
    if (!selectedRow) return;
    if (selectedRow.kind === 'pack') openPack(selectedRow.entry.pack.id);
    else if (selectedRow.kind === 'element') play(selectedRow.entry);
  };

  const clearSearch = () => {
    setQuery('');
    setFilters(NO_FILTERS);
    setSelectedId(null);
  };

  // Nothing may be dropped on the page: a web view loads a URI dropped on it, which would replace
  // the page with the dragged file (a clip let go over the window it came from, say).
  useEffect(() => {
    const refuse = (e: DragEvent) => {
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'none';
    };
    window.addEventListener('dragover', refuse);
    window.addEventListener('drop', refuse);
    return () => {
      window.removeEventListener('dragover', refuse);
      window.removeEventListener('drop', refuse);
    };
  }, []);

  // ---- Keyboard -------------------------------------------------------------------------------

  const keyHandler = useRef<(e: KeyboardEvent) => void>(() => {});
  keyHandler.current = (e: KeyboardEvent) => {
    if (onboarding || e.defaultPrevented) return;
    const target = keyTargetOf(document.activeElement);
    const pageSize = Math.max(1, Math.floor((listRef.current?.clientHeight ?? 500) / 52) - 1);
    const action = keyAction(e, target, pageSize, playingRef.current !== null);
    if (action.type === 'none') return;
    if (view.kind === 'about' && action.type !== 'focusSearch' && action.type !== 'leaveSearch') return;
    e.preventDefault();
    switch (action.type) {
      case 'move':
        moveTo(moveSelection(rows, selectedIndex, action.delta));
        break;
      case 'first':
        moveTo(firstSelectable(rows, 0));
        break;
      case 'last':
        moveTo(firstSelectable(rows, rows.length - 1, -1));
        break;
      case 'togglePlay':
        togglePlay(selectedElement);
        break;
      case 'activate':
        activate();
        break;
      case 'back':
        back();
        break;
      case 'focusSearch':
        if (view.kind === 'about') navigate('packs');
        requestAnimationFrame(() => searchRef.current?.focus());
        searchRef.current?.focus();
        break;
      case 'leaveSearch':
        (document.activeElement as HTMLElement | null)?.blur();
        listRef.current?.focus();
        break;
      case 'toggleFavourite':
        if (selectedElement) toggleFavourite(selectedElement.element.alcPath);
        break;
      case 'stop':
        stop();
        break;
    }
  };
  // Registered in the layout phase so keys work from the moment the first list is on screen.
  useLayoutEffect(() => {
    const listener = (e: KeyboardEvent) => keyHandler.current(e);
    document.addEventListener('keydown', listener);
    return () => document.removeEventListener('keydown', listener);
  }, []);

  // ---- Rendering ------------------------------------------------------------------------------

  const showPackName = view.kind !== 'pack';
  const renderRow = (row: Row, i: number) => {
    const selected = i === selectedIndex;
    switch (row.kind) {
      case 'header':
        return <SectionHeader label={row.section === 'packs' ? texts.packsHeading(row.count) : texts.clipsHeading(row.count)} />;
      case 'pack':
        return (
          <PackRow
            entry={row.entry}
            selected={selected}
            texts={texts}
            timingMark={i === 0}
            onOpen={() => openPack(row.entry.pack.id)}
          />
        );
      case 'element': {
        const entry = row.entry;
        const path = entry.element.alcPath;
        const playing = path === playingPath;
        return (
          <ElementRow
            entry={entry}
            selected={selected}
            playing={playing}
            progress={playing ? progress : 0}
            favourite={favourites.has(path)}
            status={clipStatus(entry.element, failed)}
            showPack={showPackName}
            texts={texts}
            onSelect={() => selectRow(i, true)}
            onTogglePlay={() => {
              setSelectedId(row.id);
              togglePlay(entry);
            }}
            onToggleFavourite={() => toggleFavourite(path)}
            onPress={(held) => prepareDrag(entry, dragKindFor(dragAs, held))}
            onDragStart={(ev) => {
              setSelectedId(row.id);
              startDrag(entry, ev);
            }}
            onDragEnd={(ev) => {
              if (pageDrag.current) native.dragEnded(ev.dataTransfer?.dropEffect ?? 'none');
              pageDrag.current = false;
            }}
          />
        );
      }
    }
  };

  const criteria = hasCriteria(query, filters);
  let content: preact.ComponentChildren;
  if (view.kind === 'about') {
    content = <About texts={texts} info={info} />;
  } else if (load.state === 'loading' || (load.state === 'packs' && rows.length === 0)) {
    content = <EmptyState kind="loading" title={texts.loading} />;
  } else if (load.state === 'error') {
    content = (
      <EmptyState kind="error" title={texts.loadErrorTitle}>
        <p>{texts.loadErrorBody}</p>
        <button type="button" class="button" onClick={loadLibrary}>
          {texts.retry}
        </button>
      </EmptyState>
    );
  } else if (load.doc.packs.length === 0) {
    content = (
      <EmptyState kind="no-packs" title={texts.noPacksTitle}>
        <p>{texts.noPacksBody}</p>
        <code class="root-path">{load.doc.rootPath}</code>
        <p>{texts.noPacksHint}</p>
      </EmptyState>
    );
  } else if (rows.length === 0 && criteria) {
    content = (
      <EmptyState kind="no-results" title={query.trim() ? texts.noResultsFor(query.trim()) : texts.noResultsFilters}>
        <button type="button" class="button" onClick={clearSearch}>
          {texts.clearAll}
        </button>
      </EmptyState>
    );
  } else if (rows.length === 0) {
    const [kind, title] =
      view.kind === 'favourites'
        ? ['favourites-empty', texts.favouritesEmpty]
        : view.kind === 'recent'
          ? ['recent-empty', texts.recentEmpty]
          : ['pack-empty', texts.packEmpty];
    content = <EmptyState kind={kind} title={title} />;
  } else {
    content = (
      <VirtualList
        rows={rows}
        heightOf={heightOf}
        keyOf={keyOf}
        renderRow={renderRow}
        selectedIndex={selectedIndex}
        label={texts.listLabel}
        listRef={listRef}
      />
    );
  }

  const openedPack = view.kind === 'pack' && index ? index.packById.get(view.packId) : undefined;

  return (
    <div class={'app sidebar-' + side} data-view={view.kind}>
      <Sidebar
        view={view}
        texts={texts}
        onNavigate={navigate}
        refreshing={refreshing}
        onRefresh={() => {
          setRefreshing(true);
          if (!native.refreshLibrary()) reloadLibrary();
        }}
      />
      <main class="main">
        {view.kind !== 'about' && (
          <SearchBar
            query={query}
            filters={filters}
            keys={keyOptions}
            tempos={tempoOptions}
            texts={texts}
            inputRef={searchRef}
            onQuery={(q) => {
              setQuery(q);
              setSelectedId(null);
            }}
            onFilters={(f) => {
              setFilters(f);
              setSelectedId(null);
            }}
            onClear={clearSearch}
          />
        )}
        {view.kind === 'packs' && <h1 class="visually-hidden">{texts.navLibrary}</h1>}
        {view.kind === 'favourites' && <h1 class="view-title">{texts.favouritesTitle}</h1>}
        {view.kind === 'recent' && <h1 class="view-title">{texts.recentTitle}</h1>}
        {openedPack && (
          <header class="pack-header">
            <button type="button" class="icon-button back-button" aria-label={texts.backToPacks} title={texts.backToPacks} onClick={back}>
              <BackIcon size={18} />
            </button>
            <Cover name={openedPack.pack.name} coverPath={openedPack.pack.coverPath} size={52} />
            <div class="pack-header-text">
              <h1 class="pack-title" title={openedPack.pack.name}>
                {openedPack.pack.name}
              </h1>
              <PackMeta entry={openedPack} texts={texts} />
            </div>
            <span class="count">
              {texts.clipCount(openedPack.count)}
              {openedPack.pack.version && <span class="version">{texts.version(openedPack.pack.version)}</span>}
            </span>
          </header>
        )}
        <div class="content">{content}</div>
        {mismatch && noticeOpen && (
          <div class="notice" role="status">
            <WarningIcon size={16} />
            <p>{texts.mismatch}</p>
            <button type="button" class="icon-button" aria-label={texts.dismiss} title={texts.dismiss} onClick={() => setNoticeOpen(false)}>
              <CloseIcon size={14} />
            </button>
          </div>
        )}
        <PlayerBar
          texts={texts}
          playingName={playingPath === null ? null : playingEntry?.element.name ?? playingName}
          selectedName={selectedElement?.element.name ?? null}
          progress={progress}
          peaks={peaks}
          volume={volume}
          previewBpm={previewTempo?.bpm ?? hostBpm}
          mismatch={mismatch}
          autoAudition={autoAudition}
          dragAs={dragAs}
          onTogglePlay={() => (playingPath !== null ? stop() : togglePlay(selectedElement))}
          onDragAs={(kind) => {
            setDragAs(kind);
            storage.saveDragAs(kind);
          }}
          onVolume={(v) => {
            setVolume(v);
            storage.saveVolume(v);
            native.setVolume(v);
          }}
          onAutoAudition={(on) => {
            setAutoAudition(on);
            storage.saveAutoAudition(on);
          }}
        />
      </main>
      {onboarding && (
        <Onboarding
          texts={texts}
          onDone={() => {
            native.completeOnboarding();
            setOnboarding(false);
          }}
        />
      )}
    </div>
  );
}
