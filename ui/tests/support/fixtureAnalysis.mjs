// TEST STAND-IN for the plug-in's analysis of a library, answering its three routes the way the
// plug-in does: "api/analysis.json", "api/similar.json" and "api/waveforms.json". Each clip gets
// a made-up feature vector (its category, tempo and key, and a little of its name) and a
// waveform from its name, so answers are the same on every run; `analysed` says which clips are
// analysed (default: all).

const CATEGORIES = ['Drums', 'Kick', 'Perc', 'Bass', 'Synth', 'FX', 'Vox', 'Live_Instrument'];
const LIMIT_MAX = 1000;
const WAVEFORMS_MAX = 200;

/** FNV-1a of a string, 32 bits. */
function hash(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return h >>> 0;
}

function features(element) {
  const h = hash(element.name);
  const category = CATEGORIES.indexOf(element.category);
  return [category < 0 ? 8 : category, (element.bpm || 0) / 20, element.key ? 1 + (hash(element.key) % 12) / 4 : 0, (h & 0xff) / 512, ((h >>> 8) & 0xff) / 512];
}

/** 64 peaks 0..255: an attack and a decay per beat, from the name. */
export function fakeWaveform(alcPath) {
  const h = hash(alcPath);
  const beats = 2 + (h % 4);
  const peaks = [];
  for (let i = 0; i < 64; i++) {
    const phase = (i * beats) / 64 - Math.floor((i * beats) / 64);
    peaks.push(Math.round(40 + 200 * Math.exp(-phase * (2 + ((h >>> 4) % 5))) * (0.7 + 0.3 * Math.sin(i + (h % 7)))) & 0xff);
  }
  return peaks;
}

/**
 * @param {() => object} library the library document
 * @param {(alcPath: string, ordinal: number) => boolean} [analysed]
 */
export function fixtureAnalysis(library, analysed = () => true) {
  let cached = null;
  const clips = () => {
    const doc = library();
    if (cached?.doc === doc) return cached;
    const list = doc.packs.flatMap((p) => p.elements);
    const byPath = new Map(list.map((e, i) => [e.alcPath, { element: e, ordinal: i, features: features(e) }]));
    cached = { doc, list, byPath };
    return cached;
  };
  const isAnalysed = (c) => analysed(c.element.alcPath, c.ordinal);
  const counts = () => {
    const { byPath } = clips();
    let n = 0;
    for (const c of byPath.values()) if (isAnalysed(c)) n++;
    return { analysed: n, total: byPath.size };
  };
  const distance = (a, b) => a.reduce((sum, x, i) => sum + (x - b[i]) ** 2, 0);

  return {
    counts,
    /** `params`: the request's URLSearchParams. */
    similar(params) {
      const { byPath } = clips();
      const query = byPath.get(params.get('alcPath') ?? '');
      const limitText = params.get('limit');
      const limit = limitText === null ? 50 : Number(limitText);
      if (!query || !Number.isInteger(limit) || limit < 1 || limit > LIMIT_MAX) return { elements: [], ...counts() };
      const elements = [];
      for (const c of byPath.values())
        if (c !== query && isAnalysed(c)) elements.push({ alcPath: c.element.alcPath, distance: distance(query.features, c.features) });
      elements.sort((a, b) => a.distance - b.distance || (a.alcPath < b.alcPath ? -1 : 1));
      return { elements: elements.slice(0, limit), ...counts() };
    },
    waveforms(params) {
      const { byPath } = clips();
      const waveforms = [];
      for (const path of params.getAll('alcPath').slice(0, WAVEFORMS_MAX)) {
        const c = byPath.get(path);
        if (c && isAnalysed(c)) waveforms.push({ alcPath: path, peaks: fakeWaveform(path) });
      }
      return { waveforms };
    },
  };
}
