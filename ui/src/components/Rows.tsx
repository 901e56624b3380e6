import type { Texts } from '../i18n';
import type { DragKind } from '../bridge/drag';
import type { KeyChange } from '../state/playing';
import { KeyChangeMark } from './Keys';
import { formatCategory, formatKey } from '../library/music';
import { clipTitle } from '../library/clipName';
import type { ElementEntry, PackEntry } from '../library/search';
import { Cover } from './Cover';
import { FolderIcon, PlayIcon, StarIcon, StopIcon } from './Icons';
import { RowWaveform } from './RowWaveform';
import { pure } from './pure';

/** A key as written ("F♯m"), named in words for a screen reader ("F sharp minor"): read as it is
 * written, it is a letter, a symbol's name and an m. */
function KeyMeta({ keyToken, texts }: { keyToken: string; texts: Texts }) {
  return (
    <span class="meta meta-key" role="img" aria-label={texts.keyName(keyToken)}>
      {formatKey(keyToken)}
    </span>
  );
}

/** Key, tempo and genre of a pack as separate parts, empty ones left out. */
export function PackMeta({ entry, texts }: { entry: PackEntry; texts: Texts }) {
  const p = entry.pack;
  return (
    <>
      <div class="row-meta">
        {p.key && <KeyMeta keyToken={p.key} texts={texts} />}
        {p.bpm > 0 && <span class="meta meta-bpm">{texts.bpm(p.bpm)}</span>}
        {p.genre && <span class="meta meta-genre">{p.genre}</span>}
      </div>
      <div class="row-meta">
        {p.author && <span class="meta meta-author">{texts.by(p.author)}</span>}
        {p.checkedBy && <span class="meta meta-checked">{texts.checkedBy(p.checkedBy)}</span>}
      </div>
    </>
  );
}

interface PackRowProps {
  entry: PackEntry;
  selected: boolean;
  texts: Texts;
  onOpen: (packId: string) => void;
}

export const PackRow = pure(function PackRow({ entry, selected, texts, onOpen }: PackRowProps) {
  const p = entry.pack;
  return (
    <div
      class={'row pack-row' + (selected ? ' is-selected' : '')}
      data-pack-id={p.id}
      aria-current={selected ? 'true' : undefined}
      onClick={() => onOpen(p.id)}
    >
      {/* Keyed: a list row shows another pack after a search, and a cover that failed stays with its pack. */}
      <Cover key={p.id} name={p.name} coverPath={p.coverPath} size={48} />
      <div class="row-main">
        <div class="row-title">
          <span class="name" title={p.name}>
            {p.name}
          </span>
          <span class="count">{texts.clipCount(entry.count)}</span>
        </div>
        <PackMeta entry={entry} texts={texts} />
      </div>
    </div>
  );
});

/** What a clip's row does, told which row (its place in the list); the same functions for
 * every row and every render, so a row whose clip stays in its place is not rendered again. */
export interface ElementRowActions {
  select: (index: number, mods: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }) => void;
  togglePlay: (index: number) => void;
  toggleFavourite: (index: number) => void;
  /** Shows the clips that sound like this one. */
  similar: (index: number) => void;
  /** The pointer went down on the row (a drag may follow), with the modifiers held. */
  press: (index: number, held: { ctrlKey: boolean; altKey: boolean }) => void;
  /** The page's drag starts: the handler fills its data or cancels it. */
  dragStart: (index: number, ev: DragEvent) => void;
  dragEnd: (ev: DragEvent) => void;
}

interface ElementRowProps {
  entry: ElementEntry;
  /** Its place in the list. */
  index: number;
  selected: boolean;
  /** Picked together with other rows (Shift, Ctrl or Cmd). */
  picked: boolean;
  /** This clip plays. Its position shows in the player only: a progress event repaints no row. */
  playing: boolean;
  /** It plays moved to the project's key: shown in place of its key. */
  shift?: KeyChange | null;
  favourite: boolean;
  showPack: boolean;
  texts: Texts;
  /** A clip without renders cannot play; "failed": its last preview could not start. */
  status?: 'unplayable' | 'failed';
  /** A drag was started before its files were ready: they are being prepared (of this kind). */
  preparing?: DragKind | null;
  /** Its last drag could not carry its files: why, in the plug-in's words. */
  dragFailure?: string | null;
  actions: ElementRowActions;
}

export const ElementRow = pure(function ElementRow(props: ElementRowProps) {
  const { entry, index, selected, picked, playing, favourite, showPack, texts, status, preparing, dragFailure, shift, actions } = props;
  const e = entry.element;
  const title = clipTitle(e);
  const note = status === 'unplayable' ? texts.noPreview : status === 'failed' ? texts.previewFailed : null;
  return (
    <div
      class={
        'row element-row' +
        (selected ? ' is-selected' : '') +
        (picked ? ' is-picked' : '') +
        (playing ? ' is-playing' : '') +
        (status ? ' is-' + status : '') +
        (preparing ? ' is-preparing' : '') +
        (dragFailure ? ' is-drag-failed' : '')
      }
      data-alc-path={e.alcPath}
      aria-current={selected ? 'true' : undefined}
      data-picked={picked ? 'true' : undefined}
      title={texts.dragHint}
      draggable
      onClick={(ev) => actions.select(index, { shiftKey: ev.shiftKey, ctrlKey: ev.ctrlKey, metaKey: ev.metaKey })}
      onPointerDown={(ev) => ev.button === 0 && actions.press(index, { ctrlKey: ev.ctrlKey, altKey: ev.altKey })}
      onDragStart={(ev) => actions.dragStart(index, ev)}
      onDragEnd={actions.dragEnd}
    >
      {/* Mouse targets only: an option's content is not interactive; Space and F do the same. */}
      <span
        class="icon-button row-play"
        title={note ?? (playing ? texts.stop(e.name) : texts.play(e.name))}
        data-action={status === 'unplayable' ? undefined : playing ? 'stop' : 'play'}
        aria-disabled={status === 'unplayable' ? 'true' : undefined}
        onClick={(ev) => {
          ev.stopPropagation();
          actions.togglePlay(index);
        }}
      >
        {playing ? <StopIcon size={14} /> : <PlayIcon size={14} />}
      </span>
      <div class="row-main">
        <div class="row-title">
          <span class="name" title={e.name} data-name={e.name}>
            {title}
          </span>
          {e.hasProjectFolder && (
            <span class="project-mark" title={texts.projectFolder} role="img" aria-label={texts.projectFolder}>
              <FolderIcon size={13} />
            </span>
          )}
        </div>
        <div class="row-meta">
          {preparing && (
            <span class="meta meta-preparing" role="status" title={texts.preparingDragHint}>
              {texts.preparingDrag(preparing)}
            </span>
          )}
          {dragFailure && (
            <span class="meta meta-drag-failed" role="alert" title={dragFailure}>
              {texts.dragFailed}: {dragFailure}
            </span>
          )}
          {note && <span class="meta meta-status">{note}</span>}
          {e.category && <span class="meta meta-category">{formatCategory(e.category)}</span>}
          {shift ? (
            <KeyChangeMark shift={shift} texts={texts} class="meta meta-key key-change" />
          ) : (
            e.key && <KeyMeta keyToken={e.key} texts={texts} />
          )}
          {e.bpm > 0 && <span class="meta meta-bpm">{texts.bpm(e.bpm)}</span>}
          {e.device && <span class="meta meta-device">{e.device}</span>}
          {showPack && <span class="meta meta-pack">{entry.pack.name}</span>}
        </div>
      </div>
      <RowWaveform alcPath={e.alcPath} notAnalysed={texts.notAnalysed} />
      <span
        class="icon-button row-similar"
        role="button"
        aria-label={texts.similarTo(title)}
        title={texts.similarTo(title)}
        data-action="similar"
        onClick={(ev) => {
          ev.stopPropagation();
          actions.similar(index);
        }}
      >
      </span>
      <span
        class={'icon-button row-fav' + (favourite ? ' is-on' : '')}
        title={favourite ? texts.removeFavourite : texts.addFavourite}
        onClick={(ev) => {
          ev.stopPropagation();
          actions.toggleFavourite(index);
        }}
      >
        <StarIcon size={15} filled={favourite} />
        {favourite && <span class="visually-hidden">{texts.favouriteMark}</span>}
      </span>
    </div>
  );
});

export function SectionHeader({ label }: { label: string }) {
  return <div class="section-head">{label}</div>;
}

