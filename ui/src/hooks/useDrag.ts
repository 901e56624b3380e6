import { useEffect, useRef } from 'preact/hooks';
import { DragCache, dragKey, dragKindFor, uriListText, type DragKind, type Modifiers } from '../drag';
import * as native from '../native';
import type { ElementEntry } from '../search';

/**
 * Dragging one or several clips out of the page. The files are asked for ahead of the drag (when
 * clips are selected or pressed) and kept, because `dataTransfer` can only be filled in
 * `dragstart` itself.
 */
export function useDrag(dragAs: DragKind) {
  const cache = useRef(new DragCache()).current;
  const pageDrag = useRef(false); // the page's own drag carries files now (Linux)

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

  const paths = (entries: readonly ElementEntry[]) => entries.map((e) => e.element.alcPath);

  /** Asks the plug-in for a drag's files ahead of the drag (answers are kept). */
  const prepare = (entries: readonly ElementEntry[], held: Modifiers = {}) => {
    const kind = dragKindFor(dragAs, held);
    cache.request(dragKey(kind, paths(entries)), () =>
      native.prepareDrag(
        entries.map((e) => ({ alcPath: e.element.alcPath, renders: e.element.renders })),
        kind,
      ),
    );
  };

  /** `entries`: what the drag carries; `path`: the clip pressed. */
  const start = (entries: readonly ElementEntry[], ev: DragEvent, path = entries[0].element.alcPath) => {
    const prepared = cache.get(dragKey(dragKindFor(dragAs, ev), paths(entries)));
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

  const end = (ev: DragEvent) => {
    if (pageDrag.current) native.dragEnded(ev.dataTransfer?.dropEffect ?? 'none');
    pageDrag.current = false;
  };

  return { prepare, start, end };
}
