import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import { hasRenders, withFailure } from '../state/clipStatus';
import * as native from '../bridge/native';
import { LISTENED_MS, type PlayIntent } from '../state/collections';
import { NOTHING_PLAYS, playingReducer, ProgressPacer, ProgressStore } from '../state/playing';
import type { KeyShift } from '../library/music';
import type { ElementEntry } from '../library/search';

/** Progress events after a start at which the waveform is fetched (the first, then once more
 * after about half a second, in case the first answer still described the previous preview;
 * the plug-in reports about five times a second). */
const PEAK_REQUESTS_AT = [1, 3];
const NO_FAILURES: ReadonlySet<string> = new Set();

/**
 * The preview: starting and stopping it, what plays, its waveform and its position. The position
 * goes to a ProgressStore, not to component state, so a progress event re-renders only what
 * shows the position. `onHeard` is told when a preview counts as played: at once when chosen,
 * after LISTENED_MS when reached by moving through the list. `failed` holds the clips whose last
 * preview the plug-in could not start ("playbackFailed"); a clip without renders is not played.
 * Each preview is preceded by its shift to the project's key ("setPreviewKeyShift"), which the
 * plug-in applies to the previews asked for after it.
 */
export function usePlayback(onHeard: (alcPath: string) => void) {
  const [playing, dispatch] = useReducer(playingReducer, NOTHING_PLAYS);
  const progress = useRef(new ProgressStore()).current;
  const pacer = useRef(new ProgressPacer(progress)).current;
  const playingRef = useRef<string | null>(null);
  const progressCount = useRef(0);
  const heardTimer = useRef(0);
  const [failed, setFailed] = useState<ReadonlySet<string>>(NO_FAILURES);
  playingRef.current = playing.path;

  const reset = () => {
    clearTimeout(heardTimer.current);
    pacer.reset();
    playingRef.current = null;
  };

  const play = (entry: ElementEntry, intent: PlayIntent, shift: KeyShift) => {
    const { alcPath, name, renders, key } = entry.element;
    if (!hasRenders(entry.element)) return; // nothing to audition
    setFailed((f) => withFailure(f, alcPath, false));
    native.setPreviewKeyShift(shift.semitones);
    native.playElement(renders, { alcPath, name });
    reset();
    progressCount.current = 0;
    playingRef.current = alcPath;
    const change = shift.semitones !== 0 && key !== null && shift.key !== null ? { from: key, to: shift.key, semitones: shift.semitones } : null;
    dispatch({ type: 'start', path: alcPath, name, shift: change });
    if (intent === 'chosen') onHeard(alcPath);
    else
      heardTimer.current = window.setTimeout(() => {
        if (playingRef.current === alcPath) onHeard(alcPath);
      }, LISTENED_MS);
  };

  const stop = () => {
    native.stopPlayback();
    reset();
    dispatch({ type: 'stopped' });
  };

  // A preview goes on while the window is closed: a new page shows what plays and can stop it.
  useEffect(() => {
    native.getPlaybackState().then(
      (state) => {
        if (!state.playing || playingRef.current !== null) return;
        pacer.reset(state.progress);
        progressCount.current = state.peaks ? PEAK_REQUESTS_AT[PEAK_REQUESTS_AT.length - 1] : 0;
        dispatch({ type: 'resume', path: state.alcPath, name: state.name, peaks: state.peaks });
      },
      () => {},
    );
  }, []);

  useEffect(() => {
    const offs = [
      native.onPlaybackProgress(({ progress: p }) => {
        const path = playingRef.current;
        if (!path) return;
        pacer.report(p);
        progressCount.current++;
        if (PEAK_REQUESTS_AT.includes(progressCount.current)) {
          native.getWaveformPeaks().then((values) => {
            if (playingRef.current !== path) return;
            if (values.length > 0) dispatch({ type: 'peaks', path, peaks: values });
            else progressCount.current = 0; // nothing loaded yet: ask again at the next event
          });
        }
      }),
      native.onPlaybackStopped(() => {
        reset();
        dispatch({ type: 'stopped' });
      }),
      native.onPlaybackFailed(({ alcPath }) => {
        setFailed((f) => withFailure(f, alcPath, true));
        if (playingRef.current !== alcPath) return;
        // What played before plays on (or nothing): show what the plug-in plays now.
        native.getPlaybackState().then(
          (state) => {
            if (playingRef.current !== alcPath) return;
            reset();
            if (!state.playing) {
              dispatch({ type: 'stopped' });
              return;
            }
            pacer.reset(state.progress);
            playingRef.current = state.alcPath;
            dispatch({ type: 'stopped' }); // "resume" takes over only from nothing playing
            dispatch({ type: 'resume', path: state.alcPath, name: state.name, peaks: state.peaks });
          },
          () => {},
        );
      }),
    ];
    return () => {
      offs.forEach((off) => off());
      clearTimeout(heardTimer.current);
      pacer.reset();
    };
  }, []);

  return { playing, progress, failed, play, stop };
}
