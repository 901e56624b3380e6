import type { Texts } from '../i18n';
import type { AnalysisCount } from '../bridge/analysis';
import { clipTitle } from '../library/clipName';
import type { ElementEntry } from '../library/search';
import type { Peaks } from '../bridge/analysis';
import type { SimilarNote } from '../state/similar';
import { WaveformMark } from './RowWaveform';
import { BackIcon } from './Icons';

interface SimilarHeaderProps {
  /** The clip asked about (null: the library does not hold it). */
  entry: ElementEntry | null;
  alcPath: string;
  note: SimilarNote;
  /** The clip's waveform (null: not analysed yet; undefined: not known yet). */
  peaks: Peaks | null | undefined;
  /** How many clips the answer had, and how many of them the search and filters show. */
  found: number;
  shown: number;
  /** The counts the answer was made with. */
  counts: AnalysisCount | null;
  texts: Texts;
  onBack: () => void;
}

/** The similar view's title: the clip asked about, its waveform, and what the list holds. */
export function SimilarHeader({ entry, alcPath, note, peaks, found, shown, counts, texts, onBack }: SimilarHeaderProps) {
  const title = entry ? clipTitle(entry.element) : alcPath.split('/').pop() ?? alcPath;
  // While it waits, and when it has nothing, the list's place says so.
  const line = note === 'partial' || note === 'complete' ? texts.similarFound(found, shown) : null;
  return (
    <header class="pack-header similar-header" data-similar={alcPath}>
      <button type="button" class="icon-button back-button" aria-label={texts.back} title={texts.back} onClick={onBack}>
        <BackIcon size={18} />
      </button>
      <div class="pack-header-text">
        <h1 class="pack-title" title={entry?.element.name ?? alcPath}>
          {texts.similarTitle(title)}
        </h1>
        <div class="row-meta">
          {entry && <span class="meta meta-pack">{entry.pack.name}</span>}
          {line && (
            <span class="meta similar-line" data-note={note}>
              {line}
            </span>
          )}
        </div>
        {counts && counts.analysed < counts.total && (note === 'partial' || note === 'none') && (
          <p class="similar-partial">{texts.similarPartial(counts.analysed, counts.total)}</p>
        )}
      </div>
      <WaveformMark peaks={peaks} notAnalysed={texts.notAnalysed} />
    </header>
  );
}
