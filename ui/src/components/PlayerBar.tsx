import { useEffect, useRef } from 'preact/hooks';
import type { Texts } from '../i18n';
import type { DragKind } from '../bridge/drag';
import { PROJECT_KEYS } from '../library/music';
import type { KeyChange } from '../state/playing';
import { PlayIcon, StopIcon, TempoIcon, VolumeIcon, WarningIcon } from './Icons';
import { KeyChangeMark, KeyOptions } from './Keys';
import { Waveform } from './Waveform';
import { pure } from './pure';
import type { ProgressStore } from '../state/playing';

/** A clip's title (see clipName.ts) and its full name; a clip the library does not hold has its
 * name as its title. */
export interface ClipNames {
  title: string;
  name: string;
}

interface PlayerBarProps {
  texts: Texts;
  /** What plays (null: nothing), else the selected clip: shown by its title as in the list, with
   * its full name as the tooltip. */
  playing: ClipNames | null;
  selected: ClipNames | null;
  /** The preview's position (shown while something plays). */
  progress: ProgressStore;
  peaks: readonly number[] | null;
  volume: number;
  previewBpm: number;
  mismatch: boolean;
  /** What plays was moved to the project's key (null: it plays in its own). */
  shift: KeyChange | null;
  autoAudition: boolean;
  keepKey: boolean;
  /** Previews play at one loudness. */
  evenLoudness: boolean;
  /** The project's key (a token of PROJECT_KEYS), or null for none. */
  projectKey: string | null;
  dragAs: DragKind;
  onTogglePlay: () => void;
  onKeepKey: (on: boolean) => void;
  onEvenLoudness: (on: boolean) => void;
  onProjectKey: (key: string | null) => void;
  onDragAs: (kind: DragKind) => void;
  /** Each step of the slider. */
  onVolume: (volume: number) => void;
  /** The slider's change has ended (let go, or a key step). */
  onVolumeCommit: (volume: number) => void;
  /** The user takes hold of the slider (true) and lets go (false); always in pairs. */
  onVolumeGesture: (holding: boolean) => void;
  onAutoAudition: (on: boolean) => void;
}

/** The preview strip: what plays (and the key it was moved to), its waveform and position, the
 * tempo; the switches for previews (auto-audition, keep key, even loudness) and the volume; the project's key and
 * what a drag carries. */
export const PlayerBar = pure(function PlayerBar(props: PlayerBarProps) {
  const { texts, progress, peaks, volume, previewBpm, mismatch, autoAudition, keepKey, evenLoudness, projectKey, dragAs } = props;
  const shift = props.playing !== null ? props.shift : null;
  const playing = props.playing !== null;
  const clip = props.playing ?? props.selected;
  const fullName = clip ? clip.name || texts.unknownClip : null;
  const shown = clip ? clip.title || fullName : null;
  return (
    <section class={'player' + (playing ? ' is-playing' : '')} aria-label={texts.playerLabel}>
      <div class="player-top">
        <button
          type="button"
          class="icon-button player-play"
          disabled={shown === null}
          aria-label={fullName !== null ? (playing ? texts.stop(fullName) : texts.play(fullName)) : texts.nothingPlaying}
          onClick={props.onTogglePlay}
        >
          {playing ? <StopIcon size={16} /> : <PlayIcon size={16} />}
        </button>
        <div class="player-track">
          <div class="player-head">
            <div class="player-name" title={fullName ?? undefined}>
              {shown ?? texts.nothingPlaying}
            </div>
            {shift && <KeyChangeMark shift={shift} texts={texts} />}
            <span
              class={'tempo' + (mismatch ? ' is-mismatch' : '')}
              title={mismatch ? texts.mismatch(keepKey) : texts.previewTempo}
              data-bpm={previewBpm}
            >
              {mismatch ? <WarningIcon size={14} /> : <TempoIcon size={14} />}
              <span class="visually-hidden">{texts.previewTempo}: </span>
              <span class="tempo-value">
                {previewBpm > 0 ? texts.previewTempoValue(previewBpm) : texts.previewTempoUnknown}
              </span>
            </span>
          </div>
          <Waveform peaks={playing ? peaks : null} progress={playing ? progress : null} />
        </div>
      </div>
      <div class="player-bottom">
        <Switch on={autoAudition} label={texts.autoAudition} onToggle={props.onAutoAudition} />
        <Switch on={keepKey} label={texts.keepKey} hint={texts.keepKeyHint(keepKey)} class="keep-key" onToggle={props.onKeepKey} />
      </div>
      <div class="player-bottom">
        <Switch
          on={evenLoudness}
          label={texts.evenLoudness}
          hint={texts.evenLoudnessHint}
          class="even-loudness"
          onToggle={props.onEvenLoudness}
        />
        <label class="volume">
          <VolumeIcon size={15} />
          <VolumeSlider
            volume={volume}
            label={texts.volume}
            onVolume={props.onVolume}
            onCommit={props.onVolumeCommit}
            onGesture={props.onVolumeGesture}
          />
        </label>
      </div>
      <div class="player-bottom">
        <span class="project-key" title={texts.projectKeyHint}>
          <label for="project-key">{texts.projectKey}</label>
          <select
            id="project-key"
            class={projectKey ? 'is-set' : ''}
            value={projectKey ?? ''}
            onChange={(e) => props.onProjectKey((e.currentTarget as HTMLSelectElement).value || null)}
          >
            <option value="">{texts.noProjectKey}</option>
            <KeyOptions keys={PROJECT_KEYS} texts={texts} />
          </select>
        </span>
        <Switch
          on={dragAs === 'audio'}
          label={texts.dragAsAudio}
          hint={texts.dragAsAudioHint(dragAs)}
          class="drag-as"
          onToggle={(on) => props.onDragAs(on ? 'audio' : 'clip')}
        />
      </div>
    </section>
  );
});

interface SwitchProps {
  on: boolean;
  label: string;
  hint?: string;
  class?: string;
  onToggle: (on: boolean) => void;
}

function Switch({ on, label, hint, class: className, onToggle }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      class={'switch' + (className ? ' ' + className : '') + (on ? ' is-on' : '')}
      aria-checked={on}
      title={hint}
      onClick={() => onToggle(!on)}
    >
      <span class="switch-track" aria-hidden="true">
        <span class="switch-thumb" />
      </span>
      {label}
    </button>
  );
}

interface VolumeSliderProps {
  volume: number;
  label: string;
  onVolume: (volume: number) => void;
  onCommit: (volume: number) => void;
  onGesture: (holding: boolean) => void;
}

/**
 * The volume slider. The host records automation of the volume parameter between the begin and
 * end of a gesture, so a press holds one from the press until the pointer is let go (or lost),
 * and a step without a press (the keys) is a gesture of its own. A gesture is never left open:
 * the window losing the focus or the slider going away ends it.
 */
function VolumeSlider({ volume, label, onVolume, onCommit, onGesture }: VolumeSliderProps) {
  const pressed = useRef(false);
  const gesture = useRef(onGesture);
  gesture.current = onGesture;
  const release = useRef(() => {
    if (!pressed.current) return;
    pressed.current = false;
    gesture.current(false);
  }).current;

  useEffect(() => {
    window.addEventListener('blur', release);
    // A pointer let go outside the slider, where its own events may not go.
    window.addEventListener('pointerup', release);
    window.addEventListener('pointercancel', release);
    return () => {
      window.removeEventListener('blur', release);
      window.removeEventListener('pointerup', release);
      window.removeEventListener('pointercancel', release);
      release();
    };
  }, []);

  const valueOf = (e: Event) => Number((e.currentTarget as HTMLInputElement).value);
  return (
    <input
      type="range"
      min={0}
      max={1}
      step={0.01}
      value={volume}
      aria-label={label}
      onPointerDown={(e) => {
        if (e.button !== 0 || pressed.current) return;
        pressed.current = true;
        gesture.current(true);
      }}
      onPointerUp={release}
      onPointerCancel={release}
      onLostPointerCapture={release}
      onInput={(e) => {
        if (pressed.current) onVolume(valueOf(e));
        else {
          gesture.current(true);
          onVolume(valueOf(e));
          gesture.current(false);
        }
      }}
      onChange={(e) => onCommit(valueOf(e))}
    />
  );
}
