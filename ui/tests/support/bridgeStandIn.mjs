// TEST STAND-IN for what the plug-in's web view injects before the page: `window.__JUCE__` with
// the initialisation data and `postMessage`. JUCE's own bridge code in the page builds the
// backend on top of it exactly as in the plug-in. Every event and native call the page makes is
// recorded in `window.__bridge`; the test emits plug-in events with `window.__bridge.emit`, which
// goes through JUCE's `emitByBackend` as the editor's events do.
export function installBridgeStandIn() {
  const record = {
    events: [],
    calls: [],
    peaks: [],
    emit(eventId, payload) {
      window.__JUCE__.backend.emitByBackend(eventId, JSON.stringify(payload === undefined ? null : payload));
    },
  };
  window.__bridge = record;
  window.__JUCE__ = {
    initialisationData: {
      __juce__platform: ['linux'],
      __juce__functions: ['getWaveformPeaks'],
      __juce__registeredGlobalEventIds: [
        'startDrag',
        'playElement',
        'stopPlayback',
        'setVolume',
        'completeOnboarding',
        'openUrl',
        'textInputFocused',
        'textInputBlurred',
      ],
      __juce__sliders: [],
      __juce__toggles: [],
      __juce__comboBoxes: [],
    },
    postMessage(text) {
      const { eventId, payload } = JSON.parse(text);
      if (eventId === '__juce__invoke') {
        record.calls.push({ name: payload.name, params: payload.params });
        const result = payload.name === 'getWaveformPeaks' ? record.peaks : null;
        setTimeout(() =>
          window.__JUCE__.backend.emitByBackend(
            '__juce__complete',
            JSON.stringify({ promiseId: payload.resultId, result }),
          ),
        );
      } else {
        record.events.push({ eventId, payload });
      }
    },
  };
}
