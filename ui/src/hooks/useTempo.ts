import { useEffect, useReducer, useRef } from 'preact/hooks';
import { fetchSettings } from '../bridge/api';
import * as native from '../bridge/native';
import { INITIAL_TEMPO, tempoReducer } from '../state/tempo';

/** The host's tempo from the settings answer (`settingsBpm`, null until it came) and the
 * plug-in's tempo events. */
export function useTempo(settingsBpm: number | null) {
  const [tempo, dispatch] = useReducer(tempoReducer, INITIAL_TEMPO);
  // Counts the events as the reducer does, but at once (several may come before a render).
  const events = useRef(0);

  useEffect(() => {
    if (settingsBpm !== null) dispatch({ type: 'settings', bpm: settingsBpm });
  }, [settingsBpm]);

  useEffect(() => {
    const offs = [
      native.onBpmChanged(({ bpm }) => {
        events.current++;
        dispatch({ type: 'bpmChanged', bpm });
      }),
      native.onBpmMismatch(() => {
        dispatch({ type: 'bpmMismatch' });
        // The event carries no tempo; the settings answer carries the host's current one.
        const asked = ++events.current;
        fetchSettings().then(
          (s) => dispatch({ type: 'settingsAnswer', asked, bpm: s.currentHostBpm }),
          () => {},
        );
      }),
    ];
    return () => offs.forEach((off) => off());
  }, []);

  return { tempo, dismissNotice: () => dispatch({ type: 'dismiss' }) };
}
