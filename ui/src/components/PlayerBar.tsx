import type { Texts } from '../i18n';
import type { DragKind } from '../drag';
import { PlayIcon, StopIcon, TempoIcon, VolumeIcon, WarningIcon } from './Icons';
import { Waveform } from './Waveform';
import type { ProgressStore } from '../state/playing';

interface PlayerBarProps {
  texts: Texts;
  /** The name of what plays (null: nothing plays); the selected clip's name otherwise. */
  playingName: string | null;
  selectedName: string | null;
  /** The preview's position (shown while something plays). */
  progress: ProgressStore;
  peaks: readonly number[] | null;
  volume: number;
  previewBpm: number;
  mismatch: boolean;
  autoAudition: boolean;
  dragAs: DragKind;
  onTogglePlay: () => void;
  onDragAs: (kind: DragKind) => void;
  onVolume: (volume: number) => void;
  onAutoAudition: (on: boolean) => void;
}

/** The preview strip: what plays, its waveform and position, the tempo, volume and auto-audition. */
export function PlayerBar(props: PlayerBarProps) {
  const { texts, playingName, selectedName, progress, peaks, volume, previewBpm, mismatch, autoAudition, dragAs } =
    props;
  const playing = playingName !== null;
  const shown = playing ? playingName || texts.unknownClip : selectedName;
  return (
    <section class={'player' + (playing ? ' is-playing' : '')} aria-label={texts.playerLabel}>
      <div class="player-top">
        <button
          type="button"
          class="icon-button player-play"
          disabled={shown === null}
          aria-label={shown !== null ? (playing ? texts.stop(shown) : texts.play(shown)) : texts.nothingPlaying}
          onClick={props.onTogglePlay}
        >
          {playing ? <StopIcon size={16} /> : <PlayIcon size={16} />}
        </button>
        <div class="player-track">
          <div class="player-name" title={shown ?? undefined}>
            {shown ?? texts.nothingPlaying}
          </div>
          <Waveform peaks={playing ? peaks : null} progress={playing ? progress : null} />
        </div>
      </div>
      <div class="player-bottom">
        <span
          class={'tempo' + (mismatch ? ' is-mismatch' : '')}
          title={mismatch ? texts.mismatch : texts.previewTempo}
          data-bpm={previewBpm}
        >
          {mismatch ? <WarningIcon size={14} /> : <TempoIcon size={14} />}
          <span class="visually-hidden">{texts.previewTempo}: </span>
          <span class="tempo-value">
            {previewBpm > 0 ? texts.previewTempoValue(previewBpm) : texts.previewTempoUnknown}
          </span>
        </span>
        <button
          type="button"
          role="switch"
          class={'switch' + (autoAudition ? ' is-on' : '')}
          aria-checked={autoAudition}
          onClick={() => props.onAutoAudition(!autoAudition)}
        >
          <span class="switch-track" aria-hidden="true">
            <span class="switch-thumb" />
          </span>
          {texts.autoAudition}
        </button>
        <button
          type="button"
          role="switch"
          class={'switch drag-as' + (dragAs === 'audio' ? ' is-on' : '')}
          aria-checked={dragAs === 'audio'}
          title={texts.dragAsAudioHint}
          onClick={() => props.onDragAs(dragAs === 'audio' ? 'clip' : 'audio')}
        >
          <span class="switch-track" aria-hidden="true">
            <span class="switch-thumb" />
          </span>
          {texts.dragAsAudio}
        </button>
        <label class="volume">
          <VolumeIcon size={15} />
          <input
            type="range"
            min={0}
            max={1}
            step={0.01}
            value={volume}
            aria-label={texts.volume}
            onInput={(e) => props.onVolume(Number((e.currentTarget as HTMLInputElement).value))}
          />
        </label>
      </div>
    </section>
  );
}
