import { useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from 'preact/hooks';
import { collectPageTimings, FIRST_LIST, noteSearch } from './bridge/pageTimings';
import { pickLanguage, textsFor } from './i18n';
import { keyAction, keyTargetOf } from './keys';
import { defaultDragKind, type DragKind } from './bridge/drag';
import { clipTitle } from './library/clipName';
import { clipStatus } from './state/clipStatus';
import { compareKeys, fittedShift, isProjectKey, type KeyFit } from './library/music';
import * as native from './bridge/native';
import { buildRows, firstSelectable, hasCriteria, moveSelection, rowOffsets, type Row, type SearchMemo, type Section } from './library/rows';
import type { ElementEntry } from './library/search';
import { isSortKey, type SortKey, type SortedView } from './library/sort';
import * as storage from './state/storage';
import { tempoWarns } from './state/tempo';
import type { PlayIntent } from './state/collections';
import { initialViewState, sortedViewOf, viewReducer, type PickMode } from './state/viewState';
import type { SidebarSide, Theme } from './bridge/types';
import { useCollections } from './hooks/useCollections';
import { useDrag } from './hooks/useDrag';
import { useLibrary } from './hooks/useLibrary';
import { usePlayback } from './hooks/usePlayback';
import { useStableHandlers } from './hooks/useStableHandlers';
import { useTempo } from './hooks/useTempo';
import { useAnalysis, useSimilar, useWaveform } from './hooks/useAnalysis';
import { analysing, baseView, similarNote, similarRows } from './state/similar';
import { openingWindowState, useRememberedWindow } from './state/windowState';
import { About } from './components/About';
import { AnalysisStatus } from './components/AnalysisStatus';
import { SimilarHeader } from './components/SimilarHeader';
import { Cover } from './components/Cover';
import { EmptyState } from './components/EmptyState';
import { BackIcon, CloseIcon, WarningIcon } from './components/Icons';
import { Onboarding } from './components/Onboarding';
import { PlayerBar } from './components/PlayerBar';
import { ElementRow, PackMeta, PackRow, SectionHeader, type ElementRowActions } from './components/Rows';
import { SearchBar } from './components/SearchBar';
import { ShortcutsHelp } from './components/ShortcutsHelp';
import { Sidebar } from './components/Sidebar';
import { VirtualList } from './components/VirtualList';

const EMPTY_SET: ReadonlySet<string> = new Set();
const EMPTY_LIST: readonly string[] = [];

const namesOf = (entry: ElementEntry) => ({ title: clipTitle(entry.element), name: entry.element.name });

export const themeOf = (value: string | undefined): Theme => (value === 'light' ? 'light' : 'dark');
export const sideOf = (value: string | undefined): SidebarSide => (value === 'left' ? 'left' : 'right');

function loadSorts(): Partial<Record<SortedView, SortKey>> {
  return Object.fromEntries(Object.entries(storage.loadSorts()).filter(([, v]) => isSortKey(v)));
}

export function App() {
  const { load, settings, changeSettings, info, reload, refresh, index, complete, searchable } = useLibrary();
  const [onboarding, setOnboarding] = useState(false);
  // What the window showed when it last closed (inside the plug-in; a plain browser starts afresh).
  const [opened] = useState(openingWindowState);
  const [state, dispatch] = useReducer(viewReducer, undefined, () => ({
    ...initialViewState(loadSorts()),
    view: opened.view,
    query: opened.query,
    filters: opened.filters,
    selectedId: opened.selectedId,
  }));
  const { view, query, filters, selectedId, picked } = state;
  // Inside the plug-in the volume is its parameter (getPluginState, "volumeChanged"), which the
  // plug-in's state keeps; only a plain browser keeps its own.
  const [volume, setVolume] = useState(() => (native.insidePlugin() ? 0.8 : storage.loadVolume()));
  const [autoAudition, setAutoAudition] = useState(storage.loadAutoAudition);
  const [chosenDragAs, setDragAs] = useState<DragKind | null>(storage.loadDragAs);
  // The project's key: inside the plug-in the instance's own (getPluginState), which starts as
  // the user's last choice; in a plain browser that choice.
  const [projectKey, setProjectKey] = useState(storage.loadProjectKey);
  const [helpOpen, setHelpOpen] = useState(false);
  const collections = useCollections();
  const { favourites, recent } = collections;
  const { playing, progress, failed, play: startPreview, stop } = usePlayback(collections.heard);
  const { tempo, dismissNotice } = useTempo(settings ? settings.currentHostBpm : null);
  const dragAs = chosenDragAs ?? defaultDragKind(info?.os ?? '');
  /** The tempo previews play at, from the plug-in (null until it says). */
  const [previewTempo, setPreviewTempo] = useState<{ bpm: number; hostPlaying: boolean } | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const keyFit: KeyFit = { keepKey: settings?.keepKey ?? true, projectKey };
  /** What a loop dragged as audio is made for, as the plug-in says (its drags are keyed by it). */
  const [dragFit, setDragFit] = useState('');
  const drag = useDrag(dragAs, { previewBpm: previewTempo?.bpm ?? 0, hostBpm: tempo.hostBpm, extras: { fit: dragFit } }, keyFit);

  // The library's analysis: how far it has come, and the similar sounds of the clip shown.
  const analysis = useAnalysis();
  const similarLoad = useSimilar(view.kind === 'similar' ? view.alcPath : null, analysis);
  const similarAnswer = similarLoad.state === 'ready' ? similarLoad.answer : null;
  // The clip's waveform says whether it is analysed (null: not yet, so the answer waits for it).
  const similarPeaks = useWaveform(view.kind === 'similar' ? view.alcPath : null);
  const similarSays = similarNote(similarLoad, similarPeaks === undefined ? undefined : similarPeaks !== null);

  const searchRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  const language = pickLanguage(settings?.language);
  const texts = textsFor(language);
  const theme = themeOf(settings?.theme);
  const side = sideOf(settings?.sidebarSide);

  // The tour opens when the settings say it was never completed, and closes when another window
  // completes it.
  useEffect(() => {
    if (settings) setOnboarding(!settings.onboardingCompleted);
  }, [settings?.onboardingCompleted]);

  useLayoutEffect(() => {
    const root = document.documentElement;
    root.dataset.theme = theme;
    root.lang = language;
  }, [theme, language]);

  useEffect(() => storage.saveSorts(state.sorts), [state.sorts]);

  const searchMemo = useRef<{ recent: SearchMemo[] }>({ recent: [] });
  const keyOptions = useMemo(() => index?.keys(compareKeys) ?? [], [index]);
  const deviceOptions = useMemo(() => (complete && index ? index.devices() : []), [index, complete]);
  const sortedView = sortedViewOf(view);
  const sort: SortKey = sortedView ? state.sorts[sortedView] : 'library';

  // ---- Rows and selection ---------------------------------------------------------------------

  const criteria = useMemo(() => hasCriteria(query, filters), [query, filters]);

  const rows: Row[] = useMemo(() => {
    const started = import.meta.env.VITE_KEYSTROKE_TIMINGS === '1' ? performance.now() : 0;
    const built =
      index && complete && view.kind === 'similar'
        ? similarRows(index, similarAnswer, query, filters)
        : index && (complete || (view.kind === 'packs' && !criteria))
        ? buildRows(
            {
              index,
              view,
              query,
              filters,
              sort,
              favourites: view.kind === 'favourites' ? favourites : EMPTY_SET,
              recent: view.kind === 'recent' ? recent : EMPTY_LIST,
            },
            searchMemo.current,
          )
        : [];
    if (import.meta.env.VITE_KEYSTROKE_TIMINGS === '1') noteSearch(performance.now() - started);
    return built;
  }, [index, view, query, filters, sort, view.kind === 'favourites' && favourites, view.kind === 'recent' && recent, similarAnswer]);

  // Inside a pack that has no match: how many the whole library has.
  const elsewhere = useMemo(
    () =>
      index && complete && view.kind === 'pack' && rows.length === 0 && criteria
        ? buildRows({ index, view: { kind: 'packs' }, query, filters, favourites: EMPTY_SET, recent: EMPTY_LIST }).filter(
            (r) => r.kind !== 'header',
          ).length
        : 0,
    [index, complete, view, rows, query, filters, criteria],
  );

  const offsets = useMemo(() => rowOffsets(rows), [rows]);

  const selectedIndex = useMemo(() => {
    const found = selectedId === null ? -1 : rows.findIndex((r) => r.id === selectedId);
    return found >= 0 ? found : firstSelectable(rows, 0);
  }, [rows, selectedId]);
  const selectedRow = selectedIndex >= 0 ? rows[selectedIndex] : undefined;
  const selectedElement = selectedRow?.kind === 'element' ? selectedRow.entry : null;
  const playingEntry = useMemo(
    () => (playing.path && index ? index.element(playing.path) ?? null : null),
    [playing.path, index],
  );

  /** The clips an action applies to: the picked ones, or the selected one. */
  const pickedEntries = (): ElementEntry[] => {
    if (picked.size > 1) {
      const out: ElementEntry[] = [];
      for (const r of rows) if (r.kind === 'element' && picked.has(r.id)) out.push(r.entry);
      return out;
    }
    return selectedElement ? [selectedElement] : [];
  };

  // The first list on screen: marked once the frame that shows it has been painted (a task
  // queued from that frame's animation callback runs after its paint).
  // In the layout phase, so the frame asked for is the one that shows the list (not the next,
  // which would come only after the library's long parse).
  // Reported once the whole library can be searched too, which is later (the packs' summary).
  const firstPaintMarked = useRef(false);
  const timingsSent = useRef(false);
  const searchableNow = useRef(searchable);
  searchableNow.current = searchable;
  const reportTimings = () => {
    if (timingsSent.current || !searchableNow.current || performance.getEntriesByName(FIRST_LIST).length === 0) return;
    timingsSent.current = true;
    native.pageTimings(collectPageTimings(performance));
  };
  useLayoutEffect(() => {
    if (!firstPaintMarked.current && rows.length > 0) {
      firstPaintMarked.current = true;
      requestAnimationFrame(() =>
        setTimeout(() => {
          performance.mark(FIRST_LIST);
          reportTimings();
        }, 0),
      );
    }
  }, [rows]);
  useEffect(reportTimings, [searchable]);

  // A similar view is not kept: the window opens again on the view it came from.
  const rememberedView = useMemo(() => baseView(view), [view]);
  useRememberedWindow({ view: rememberedView, query, filters, selectedId }, listRef, rows.length > 0, opened);
  // A pack the window showed last, or one a refresh took away: back to the packs.
  useEffect(() => {
    if (complete && index && view.kind === 'pack' && !index.packById.has(view.packId)) dispatch({ type: 'navigate', section: 'packs' });
  }, [complete, index, view]);

  // The volume parameter and the preview tempo as the plug-in has them (a plain browser: none),
  // and their changes; a library the plug-in scanned again.
  useEffect(() => {
    native.getPluginState().then(
      (pluginState) => {
        if (!pluginState) return;
        setVolume(pluginState.volume);
        setDragFit(pluginState.dragFit);
        // An instance without a key of its own (new, or saved before instances kept one) takes
        // the user's last choice, and keeps it from now on.
        if (pluginState.projectKey !== undefined) setProjectKey(pluginState.projectKey);
        else native.setProjectKey(storage.loadProjectKey());
        if (pluginState.previewBpm > 0)
          setPreviewTempo({ bpm: pluginState.previewBpm, hostPlaying: pluginState.hostPlaying });
      },
      () => {},
    );
    const offs = [
      native.onVolumeChanged(({ volume: v }) => setVolume(v)),
      native.onPreviewTempoChanged(setPreviewTempo),
      native.onDragFitChanged(({ fit }) => setDragFit(fit)),
      native.onLibraryChanged(() => refresh().finally(() => setRefreshing(false))),
    ];
    return () => offs.forEach((off) => off());
  }, []);

  // ---- Actions --------------------------------------------------------------------------------

  const play = (entry: ElementEntry, intent: PlayIntent) => startPreview(entry, intent, fittedShift(entry.element.key, keyFit));

  const togglePlay = (entry: ElementEntry | null) => {
    if (!entry) return;
    if (playing.path === entry.element.alcPath) stop();
    else play(entry, 'chosen');
  };

  const openPack = (packId: string) => dispatch({ type: 'openPack', packId });
  const navigate = (section: Section) => dispatch({ type: 'navigate', section });
  const back = () => {
    if (view.kind === 'similar') dispatch({ type: 'back' });
    else if (view.kind === 'pack') navigate('packs');
  };
  const showSimilar = (entry: ElementEntry | null) => {
    if (!entry) return;
    dispatch({ type: 'similar', alcPath: entry.element.alcPath });
    listRef.current?.focus();
  };

  const selectableIds = () => rows.filter((r) => r.kind === 'element').map((r) => r.id);

  /** Selects row `i`; `audition`: a move through the list, which plays with auto-audition on. */
  const selectRow = (i: number, audition: boolean, mode: PickMode = 'only') => {
    const row = rows[i];
    if (!row) return;
    dispatch({ type: 'select', id: row.id, mode, order: mode === 'range' ? selectableIds() : undefined });
    if (row.kind === 'element') drag.selected([row.entry]);
    if (audition && mode === 'only' && autoAudition && row.kind === 'element') play(row.entry, 'browsing');
  };

  // Keeps the files of a multiple drag ready, as for one clip.
  useEffect(() => {
    if (picked.size > 1) drag.selected(pickedEntries());
  }, [picked, dragAs, keyFit.keepKey, projectKey]);

  /** Keyboard moves: a move that stays on the same row (at an end of the list) plays nothing. */
  const moveTo = (i: number, extend = false) => {
    if (i !== selectedIndex) selectRow(i, !extend, extend ? 'range' : 'only');
  };

  const activate = () => {
    if (!selectedRow) return;
    if (selectedRow.kind === 'pack') openPack(selectedRow.entry.pack.id);
    else if (selectedRow.kind === 'element') play(selectedRow.entry, 'chosen');
  };

  const jumpToPlaying = () => {
    if (!playing.path) return;
    const i = rows.findIndex((r) => r.kind === 'element' && r.entry.element.alcPath === playing.path);
    if (i >= 0) dispatch({ type: 'select', id: rows[i].id });
    else if (playingEntry) {
      // Not in this list: show it in its pack, without the search that hid it.
      dispatch({ type: 'clear' });
      dispatch({ type: 'openPack', packId: playingEntry.pack.id });
      dispatch({ type: 'select', id: playingEntry.row.id });
    }
    listRef.current?.focus();
  };

  // ---- Keyboard -------------------------------------------------------------------------------

  const keyHandler = useRef<(e: KeyboardEvent) => void>(() => {});
  keyHandler.current = (e: KeyboardEvent) => {
    if (onboarding || e.defaultPrevented) return;
    if (helpOpen) {
      if (e.key === 'Escape' || e.key === '?') {
        e.preventDefault();
        setHelpOpen(false);
      }
      return;
    }
    const target = keyTargetOf(document.activeElement);
    const pageSize = Math.max(1, Math.floor((listRef.current?.clientHeight ?? 500) / 52) - 1);
    const action = keyAction(e, target, pageSize, playing.path !== null);
    if (action.type === 'none') return;
    if (view.kind === 'about' && !['focusSearch', 'leaveSearch', 'help', 'stop'].includes(action.type)) return;
    e.preventDefault();
    switch (action.type) {
      case 'move':
        moveTo(moveSelection(rows, selectedIndex, action.delta), action.extend);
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
        collections.toggleFavourites(pickedEntries().map((x) => x.element.alcPath));
        break;
      case 'stop':
        stop();
        break;
      case 'help':
        setHelpOpen(true);
        break;
      case 'jumpToPlaying':
        jumpToPlaying();
        break;
      case 'similar':
        showSimilar(selectedElement);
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
  /** Whether row i is picked together with others: an action on it applies to all of them. */
  const inPicked = (i: number) => picked.size > 1 && picked.has(rows[i].id);
  const entryAt = (i: number) => {
    const row = rows[i];
    return row?.kind === 'element' ? row.entry : null;
  };
  const rowActions: ElementRowActions & { openPack: (packId: string) => void } = useStableHandlers({
    openPack,
    select: (i: number, mods: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }) => {
      const entry = entryAt(i);
      if (!entry) return;
      const mode: PickMode = mods.shiftKey ? 'range' : mods.ctrlKey || mods.metaKey ? 'toggle' : 'only';
      if (mode === 'only') {
        // A click chooses the clip: it plays (with auto-audition) and counts as played.
        dispatch({ type: 'select', id: rows[i].id });
        drag.selected([entry]);
        if (autoAudition) play(entry, 'chosen');
      } else selectRow(i, false, mode);
    },
    togglePlay: (i: number) => {
      const entry = entryAt(i);
      if (!entry) return;
      dispatch({ type: 'select', id: rows[i].id });
      togglePlay(entry);
    },
    toggleFavourite: (i: number) => {
      const entry = entryAt(i);
      if (entry) collections.toggleFavourites(inPicked(i) ? pickedEntries().map((x) => x.element.alcPath) : [entry.element.alcPath]);
    },
    press: (i: number, held: { ctrlKey: boolean; altKey: boolean }) => {
      const entry = entryAt(i);
      if (entry) drag.prepare(inPicked(i) ? pickedEntries() : [entry], held);
    },
    dragStart: (i: number, ev: DragEvent) => {
      const entry = entryAt(i);
      if (!entry) return;
      if (inPicked(i)) {
        drag.start(pickedEntries(), ev, entry.element.alcPath);
        return;
      }
      dispatch({ type: 'select', id: rows[i].id });
      drag.start([entry], ev);
    },
    dragEnd: (ev: DragEvent) => drag.end(ev),
    similar: (i: number) => showSimilar(entryAt(i)),
  });
  const renderRow = (row: Row, i: number) => {
    const selected = i === selectedIndex;
    switch (row.kind) {
      case 'header':
        return <SectionHeader label={row.section === 'packs' ? texts.packsHeading(row.count) : texts.clipsHeading(row.count)} />;
      case 'pack':
        return <PackRow entry={row.entry} selected={selected} texts={texts} onOpen={rowActions.openPack} />;
      case 'element': {
        const entry = row.entry;
        const path = entry.element.alcPath;
        return (
          <ElementRow
            entry={entry}
            index={i}
            selected={selected}
            picked={picked.size > 1 && picked.has(row.id)}
            playing={path === playing.path}
            shift={path === playing.path ? playing.shift : null}
            favourite={favourites.has(path)}
            status={clipStatus(entry.element, failed)}
            preparing={drag.waiting?.alcPath === path ? drag.waiting.kind : null}
            dragFailure={drag.failure?.alcPath === path ? drag.failure.reason : null}
            showPack={showPackName}
            texts={texts}
            actions={rowActions}
          />
        );
      }
    }
  };

  // The player's and the sidebar's handlers and names keep their identity: a keystroke renders
  // neither again.
  const bar = useStableHandlers({
    navigate,
    refresh: () => {
      setRefreshing(true);
      if (!native.refreshLibrary()) refresh().finally(() => setRefreshing(false));
    },
    keepKey: (on: boolean) => {
      changeSettings({ keepKey: on });
      native.setKeepKey(on);
    },
    evenLoudness: (on: boolean) => {
      changeSettings({ evenLoudness: on });
      native.setEvenLoudness(on);
    },
    projectKey: (picked: string | null) => {
      const key = isProjectKey(picked) ? picked : null;
      setProjectKey(key);
      native.setProjectKey(key);
      storage.saveProjectKey(key); // the user's last choice: what a new instance starts with
    },
    togglePlay: () => (playing.path !== null ? stop() : togglePlay(selectedElement)),
    dragAs: (kind: DragKind) => {
      setDragAs(kind);
      storage.saveDragAs(kind);
    },
    volume: (v: number) => {
      setVolume(v);
      native.setVolume(v);
    },
    volumeCommit: (v: number) => native.insidePlugin() || storage.saveVolume(v),
    volumeGesture: (holding: boolean) => (holding ? native.beginVolumeGesture() : native.endVolumeGesture()),
    autoAudition: (on: boolean) => {
      setAutoAudition(on);
      storage.saveAutoAudition(on);
    },
  });
  const playingNames = useMemo(
    () => (playing.path === null ? null : playingEntry ? namesOf(playingEntry) : { title: playing.name, name: playing.name }),
    [playing.path, playing.name, playingEntry],
  );
  const selectedNames = useMemo(() => selectedElement && namesOf(selectedElement), [selectedElement]);

  let content: preact.ComponentChildren;
  if (view.kind === 'about') {
    content = <About texts={texts} info={info} />;
  } else if (load.state === 'loading' || (load.state === 'packs' && rows.length === 0)) {
    content = <EmptyState kind="loading" title={texts.loading} />;
  } else if (load.state === 'error') {
    content = (
      <EmptyState kind="error" title={texts.loadErrorTitle}>
        <p>{texts.loadErrorBody}</p>
        <button type="button" class="button" onClick={reload}>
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
  } else if (view.kind === 'similar' && (similarLoad.state !== 'ready' || (rows.length === 0 && !criteria))) {
    content =
      similarLoad.state === 'error' ? (
        <EmptyState kind="similar-error" title={texts.similarFailed} />
      ) : similarLoad.state === 'loading' ? (
        <EmptyState kind="loading" title={similarSays === 'analysing' ? texts.similarAnalysing : texts.similarFinding} />
      ) : (
        <EmptyState kind="similar-none" title={texts.similarNone} />
      );
  } else if (rows.length === 0 && criteria) {
    content = (
      <EmptyState kind="no-results" title={query.trim() ? texts.noResultsFor(query.trim()) : texts.noResultsFilters}>
        {elsewhere > 0 && (
          <button type="button" class="button" id="search-everywhere" onClick={() => navigate('packs')}>
            {texts.searchEverywhere(elsewhere)}
          </button>
        )}
        <button type="button" class="button" onClick={() => dispatch({ type: 'clear' })}>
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
        offsets={offsets}
        renderRow={renderRow}
        selectedIndex={selectedIndex}
        isPicked={(row, i) => (picked.size > 1 ? picked.has(row.id) : i === selectedIndex)}
        isOption={(row) => row.kind !== 'header'}
        label={texts.listLabel}
        listRef={listRef}
      />
    );
  }

  const openedPack = view.kind === 'pack' && index ? index.packById.get(view.packId) : undefined;
  const similarOf = view.kind === 'similar' ? view.alcPath : null;
  const similarFound = similarAnswer && index ? similarAnswer.elements.filter((e) => index.element(e.alcPath)).length : 0;
  const sidebar = <Sidebar view={view} texts={texts} onNavigate={bar.navigate} refreshing={refreshing} onRefresh={bar.refresh} />;

  return (
    <div class={'app sidebar-' + side + (analysing(analysis) ? ' is-analysing' : '')} data-view={view.kind}>
      {/* The sidebar comes where it is seen, so Tab follows the screen. */}
      {side === 'left' && sidebar}
      <main class="main">
        {view.kind !== 'about' && (
          <SearchBar
            query={query}
            filters={filters}
            sort={sortedView ? sort : null}
            keys={keyOptions}
            devices={deviceOptions}
            hostBpm={tempo.hostBpm}
            texts={texts}
            inputRef={searchRef}
            onQuery={(q) => dispatch({ type: 'query', query: q })}
            onFilters={(f) => dispatch({ type: 'filters', filters: f })}
            onSort={(s) => dispatch({ type: 'sort', sort: s })}
            onClear={() => dispatch({ type: 'clear' })}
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
        {similarOf !== null && (
          <SimilarHeader
            entry={index?.element(similarOf) ?? null}
            alcPath={similarOf}
            note={similarSays}
            peaks={similarPeaks}
            found={similarFound}
            shown={rows.length}
            counts={similarAnswer}
            texts={texts}
            onBack={back}
          />
        )}
        {picked.size > 1 && (
          <p class="picked-count" role="status">
            {texts.picked(picked.size)}
          </p>
        )}
        <div class="content">{content}</div>
        {analysing(analysis) && <AnalysisStatus progress={analysis} texts={texts} />}
        {tempoWarns(tempo, keyFit.keepKey) && tempo.noticeOpen && (
          <div class="notice" role="status">
            <WarningIcon size={16} />
            <p>{texts.mismatch(keyFit.keepKey)}</p>
            <button type="button" class="icon-button" aria-label={texts.dismiss} title={texts.dismiss} onClick={dismissNotice}>
              <CloseIcon size={14} />
            </button>
          </div>
        )}
        <PlayerBar
          texts={texts}
          playing={playingNames}
          selected={selectedNames}
          progress={progress}
          peaks={playing.peaks}
          volume={volume}
          previewBpm={previewTempo?.bpm ?? tempo.hostBpm}
          mismatch={tempoWarns(tempo, keyFit.keepKey)}
          shift={playing.shift}
          autoAudition={autoAudition}
          keepKey={keyFit.keepKey}
          evenLoudness={settings?.evenLoudness ?? true}
          projectKey={projectKey}
          dragAs={dragAs}
          onKeepKey={bar.keepKey}
          onEvenLoudness={bar.evenLoudness}
          onProjectKey={bar.projectKey}
          onTogglePlay={bar.togglePlay}
          onDragAs={bar.dragAs}
          onVolume={bar.volume}
          onVolumeCommit={bar.volumeCommit}
          onVolumeGesture={bar.volumeGesture}
          onAutoAudition={bar.autoAudition}
        />
      </main>
      {side === 'right' && sidebar}
      {helpOpen && <ShortcutsHelp texts={texts} onClose={() => setHelpOpen(false)} />}
      {onboarding && (
        <Onboarding
          texts={texts}
          dragAs={dragAs}
          onDone={() => {
            native.completeOnboarding();
            changeSettings({ onboardingCompleted: true });
            setOnboarding(false);
          }}
        />
      )}
    </div>
  );
}
