// TEST STAND-IN for what the plug-in's web view injects before the page: `window.__JUCE__` with
// the initialisation data and `postMessage`. JUCE's own bridge code in the page builds the
// backend on top of it exactly as in the plug-in. Every event and native call the page makes is
// recorded in `window.__bridge`; the test emits plug-in events with `window.__bridge.emit`, which
// goes through JUCE's `emitByBackend` as the editor's events do. Native functions answer from the
// record: `peaks`, `playbackState`, and for `prepareDrag` the clips' paths (or for "audio" a WAV
// path per clip, named with `audioBpm`) with their file URIs; `pageDrag` says whether the page's
// own drag carries them. With `holdDrags` set, `prepareDrag` answers only at `releaseDrags()`;
// with `dragFailure` set (a reason), "audio" is answered with no files and that reason per clip.
// `userData` and `pluginState` (null: none, as in a plain browser's store) answer `getUserData`
// and `updateUserData` (the object as it was), and `getPluginState`.
// The names come from the page's own list (src/nativeContract.js), passed in as `contract` because
// the function is serialised into the page and can import nothing there:
//   page.addInitScript(installBridgeStandIn, NATIVE_CONTRACT)
export function installBridgeStandIn(contract) {
  const record = {
    events: [],
    calls: [],
    pending: 0, // native calls not answered yet
    peaks: [],
    playbackState: { playing: false },
    pageDrag: true,
    userData: null,
    pluginState: null,
    audioBpm: 120,
    holdDrags: false,
    dragFailure: null,
    held: [],
    releaseDrags() {
      for (const answer of record.held.splice(0)) answer();
    },
    prepareDrag({ elements, as }) {
      if (as === 'audio' && record.dragFailure)
        return { files: [], uris: [], pageDrag: record.pageDrag, errors: elements.map((e) => ({ alcPath: e.alcPath, reason: record.dragFailure })) };
      const wav = ' ' + record.audioBpm + ' BPM.wav';
      const files = elements.map((e) => (as === 'audio' ? e.alcPath.replace(/\.alc$/, wav) : e.alcPath));
      const uris = files.map((f) => 'file://' + encodeURI(f).replace(/[?#]/g, encodeURIComponent));
      return { files, uris, pageDrag: record.pageDrag };
    },
    emit(eventId, payload) {
      window.__JUCE__.backend.emitByBackend(eventId, JSON.stringify(payload === undefined ? null : payload));
    },
  };
  window.__bridge = record;
  window.__JUCE__ = {
    initialisationData: {
      __juce__platform: ['linux'],
      __juce__functions: [...contract.nativeFunctions],
      __juce__registeredGlobalEventIds: [...contract.pageEvents],
      __juce__sliders: [],
      __juce__toggles: [],
      __juce__comboBoxes: [],
    },
    postMessage(text) {
      const { eventId, payload } = JSON.parse(text);
      if (eventId === '__juce__invoke') {
        record.calls.push({ name: payload.name, params: payload.params });
        record.pending++;
        const answers = {
          getWaveformPeaks: () => record.peaks,
          getPlaybackState: () => record.playbackState,
          prepareDrag: () => record.prepareDrag(payload.params[0]),
          getUserData: () => record.userData,
          updateUserData: () => record.userData,
          getPluginState: () => record.pluginState,
        };
        const result = answers[payload.name]?.() ?? null;
        const answer = () => {
          window.__JUCE__.backend.emitByBackend(
            '__juce__complete',
            JSON.stringify({ promiseId: payload.resultId, result }),
          );
          record.pending--;
        };
        if (record.holdDrags && payload.name === 'prepareDrag') record.held.push(answer);
        else setTimeout(answer);
      } else {
        record.events.push({ eventId, payload });
      }
    },
  };
}
