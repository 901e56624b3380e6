import { useEffect, useRef, useState } from 'preact/hooks';
import { DragCache, dragElement, dragKey, dragKindFor, keyFitExtras, uriListText, type DragKeyParts, type DragKind, type Modifiers } from '../bridge/drag';
import type { KeyFit } from '../library/music';
import * as native from '../bridge/native';
import { setRowDragImage } from '../bridge/dragImage';
import type { ElementEntry } from '../library/search';

/** How long the selection must rest before a loop is written for it: each step through the list
 * would otherwise have the plug-in write a WAV of several megabytes. */
export const AUDIO_REST_MS = 300;

/** What names a drag's files besides the kind and the clips (see `dragKey`). */
export type DragSettings = Omit<DragKeyParts, 'kind' | 'paths'>;

/** A drag that was started before its files were ready: the row it was started on says so until
 * the plug-in's answer comes. */
export interface DragWaiting {
  key: string;
  alcPath: string;
  kind: DragKind;
}

/** A drag that could not carry its files: the row says why until the next selection or press. */
export interface DragFailure {
  alcPath: string;
  reason: string;
}

/**
 * Dragging one or several clips out of the page. The files are asked for ahead of the drag and
 * kept, because `dataTransfer` can only be filled in `dragstart` itself: clip files when clips
 * are selected (they cost nothing), loops as audio once the selection has rested, and either at
 * once when a row is pressed. A loop is moved to the project's key as its preview is (`fit`).
 */
export function useDrag(dragAs: DragKind, settings: DragSettings, fit: KeyFit) {
  const cache = useRef(new DragCache()).current;
  const pageDrag = useRef(false); // the page's own drag carries files now (Linux)
  const [waiting, setWaiting] = useState<DragWaiting | null>(null);
  const [failure, setFailure] = useState<DragFailure | null>(null);
  const restTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Read when a timer fires or a drag starts, so both use the settings as they are then.
  const now = useRef({ dragAs, settings, fit });
  now.current = { dragAs, settings, fit };

  // Nothing may be dropped on the page: a web view loads a URI dropped on it, which would replace
  // the page with the dragged file (a clip let go over the window it came from, say).
  useEffect(() => {
    const refuse = (e: DragEvent) => {
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'none';
    };
    window.addEventListener('dragover', refuse);
    window.addEventListener('drop', refuse);
    // A waiting row learns that its files came, or why they could not be made.
    const off = cache.onAnswer((key) =>
      setWaiting((w) => {
        if (!w || w.key !== key) return w;
        const error = cache.get(key)?.errors[0];
        if (error) setFailure({ alcPath: w.alcPath, reason: error.reason });
        return null;
      }),
    );
    const offFailed = native.onDragFailed(({ alcPath, reason }) => setFailure({ alcPath, reason }));
    return () => {
      window.removeEventListener('dragover', refuse);
      window.removeEventListener('drop', refuse);
      off();
      offFailed();
      clearTimeout(restTimer.current);
    };
  }, []);

  const keyOf = (kind: DragKind, entries: readonly ElementEntry[]) => {
    const { settings: s, fit: f } = now.current;
    return dragKey({ kind, paths: entries.map((e) => e.element.alcPath), ...s, extras: { ...s.extras, ...keyFitExtras(f) } });
  };

  /** Asks the plug-in for a drag's files (answers are kept); returns their key. */
  const request = (kind: DragKind, entries: readonly ElementEntry[]) => {
    const key = keyOf(kind, entries);
    const fit = now.current.fit;
    cache.request(key, () =>
      native.prepareDrag(
        entries.map((e) => dragElement(e.element, fit)),
        kind,
      ),
    );
    return key;
  };

  /** A row was pressed (a drag may follow): its files are asked for at once. */
  const prepare = (entries: readonly ElementEntry[], held: Modifiers = {}) => {
    clearTimeout(restTimer.current);
    setFailure(null);
    request(dragKindFor(now.current.dragAs, held), entries);
  };

  /** The selection is now `entries`: clip files are asked for at once, a loop once the selection
   * has rested for AUDIO_REST_MS. */
  const selected = (entries: readonly ElementEntry[]) => {
    clearTimeout(restTimer.current);
    setFailure(null);
    if (entries.length === 0) return;
    const kind = dragKindFor(now.current.dragAs, {});
    if (kind === 'clip') request(kind, entries);
    else restTimer.current = setTimeout(() => request(dragKindFor(now.current.dragAs, {}), entries), AUDIO_REST_MS);
  };

  /** `entries`: what the drag carries; `path`: the clip pressed. */
  const start = (entries: readonly ElementEntry[], ev: DragEvent, path = entries[0].element.alcPath) => {
    const kind = dragKindFor(now.current.dragAs, ev);
    const prepared = cache.get(keyOf(kind, entries));
    const data = ev.dataTransfer;
    pageDrag.current = false;
    if (prepared && prepared.errors.length > 0) {
      // A loop could not be made: the drag carries nothing rather than another file, the row
      // says why, and the files are asked for again for the next drag.
      ev.preventDefault();
      setFailure({ alcPath: path, reason: prepared.errors[0].reason });
      request(kind, entries);
      return;
    }
    if (!prepared || prepared.files.length === 0) {
      // Not ready: a page's drag takes its data in this event or never, so it is cancelled; the
      // row shows that its files are on the way, and the next drag carries them.
      ev.preventDefault();
      setWaiting({ key: request(kind, entries), alcPath: path, kind });
      return;
    }
    if (!prepared.pageDrag || !data) {
      // The plug-in starts the system's drag (macOS, Windows).
      ev.preventDefault();
      if (!prepared.pageDrag) native.startDrag(path, prepared.files);
      return;
    }
    data.setData('text/uri-list', uriListText(prepared.uris));
    data.setData('text/plain', uriListText(prepared.uris));
    data.effectAllowed = 'copy';
    setRowDragImage(ev);
    pageDrag.current = true;
    native.startDrag(path, prepared.files);
  };

  const end = (ev: DragEvent) => {
    if (pageDrag.current) native.dragEnded(ev.dataTransfer?.dropEffect ?? 'none');
    pageDrag.current = false;
  };

  return { prepare, selected, start, end, waiting, failure };
}
