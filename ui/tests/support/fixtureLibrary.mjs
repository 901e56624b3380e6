// A small library in the shape of the library JSON, built in code, plus a generator for large
// libraries (the benchmark) and a tiny PNG for covers.
import { crc32, deflateSync } from 'node:zlib';

export const ROOT = '/home/producer/Music/Tarvelo/Library';

function pack(id, fields, elements) {
  const dir = `${ROOT}/${id}`;
  return {
    id,
    name: id.split('_')[0],
    key: null,
    bpm: 0,
    version: '1.0',
    author: '',
    checkedBy: '',
    genre: '',
    coverPath: '',
    ...fields,
    elements: elements.map(([name, e]) => ({
      name,
      category: '',
      subcategory: '',
      key: null,
      bpm: 0,
      device: '',
      hasProjectFolder: false,
      alcPath: `${dir}/${id}_alc/${name}.alc`,
      renders: Object.fromEntries(
        (e.tempos ?? [120, 133, 145]).map((t) => [String(t), `${dir}/${id}_Render/${name}_${t}.ogg`]),
      ),
      ...e,
      tempos: undefined,
    })),
  };
}

/** The fixture library: three packs, one with a cover (its path has a space and a "+"), one
 * without a cover, one without clips; clip names with accents, all categories, missing keys. */
export function fixtureLibrary() {
  const doc = {
    rootPath: ROOT,
    packs: [
      pack(
        'Afterglow_Am_120_1_0',
        {
          key: 'Am',
          bpm: 120,
          version: '1.0',
          author: 'Mia Example',
          checkedBy: 'Jon Doe',
          genre: 'House',
          coverPath: `${ROOT}/Afterglow_Am_120_1_0/Afterglow_Am_120_1_0_Cover/cover art+1.png`,
        },
        [
          ['Bass_Sub_Am_120_Operator', { category: 'Bass', subcategory: 'Sub', key: 'Am', bpm: 120, device: 'Operator' }],
          ['Drums_Full_Groove_120_Drum_Rack', { category: 'Drums', subcategory: 'Full Groove', bpm: 120, device: 'Drum Rack', hasProjectFolder: true }],
          ['Kick_Punchy_Drum_Rack', { category: 'Kick', subcategory: 'Punchy', device: 'Drum Rack', tempos: [120] }],
          ['Synth_Lead_Bright_Am_120_Wavetable', { category: 'Synth', subcategory: 'Lead Bright', key: 'Am', bpm: 120, device: 'Wavetable' }],
          ['Vox_Chöre_Am_120_Simpler', { category: 'Vox', subcategory: 'Chöre', key: 'Am', bpm: 120, device: 'Simpler' }],
        ],
      ),
      pack(
        'Basement_Fsm_133_2_1',
        { key: 'Fsm', bpm: 133, version: '2.1', author: 'Kai Muster', genre: 'Techno' },
        [
          ['Bass_Reese_Fsm_133_Operator', { category: 'Bass', subcategory: 'Reese', key: 'Fsm', bpm: 133, device: 'Operator' }],
          ['FX_Riser_Long_133_Simpler', { category: 'FX', subcategory: 'Riser Long', bpm: 133, device: 'Simpler' }],
          ['Live_Instrument_Guitar_Fsm_133_Sampler', { category: 'Live_Instrument', subcategory: 'Guitar', key: 'Fsm', bpm: 133, device: 'Sampler' }],
          ['Perc_Shaker_133_Drum_Rack', { category: 'Perc', subcategory: 'Shaker', bpm: 133, device: 'Drum Rack', tempos: [] }],
        ],
      ),
      pack('Empty_C_145_1_0', { key: 'C', bpm: 145 }, []),
    ],
  };
  return doc;
}

const CATS = ['Drums', 'Kick', 'Perc', 'Bass', 'Synth', 'FX', 'Vox', 'Live_Instrument'];
const KEYS = ['Am', 'Cm', 'Dm', 'Em', 'Fsm', 'Gm', 'C', 'F', 'G', 'Bb', 'Eb', 'Abm'];
const DEVICES = ['Drum Rack', 'Operator', 'Wavetable', 'Simpler', 'Sampler', 'Analog', 'Collision'];
const WORDS = ['Deep', 'Bright', 'Warm', 'Dusty', 'Punchy', 'Airy', 'Dark', 'Wide', 'Short', 'Long', 'Soft', 'Hard'];
const GENRES = ['House', 'Techno', 'Trap', 'Lo-Fi', 'Drum & Bass', 'Pop', 'Afro'];
const TEMPOS = [90, 100, 120, 124, 128, 133, 140, 145, 160, 174];

/** A library of `elementCount` clips in packs of `perPack`, deterministic. */
export function generateLibrary(elementCount, perPack = 100) {
  const packs = [];
  let n = 0;
  for (let p = 0; n < elementCount; p++) {
    const key = KEYS[p % KEYS.length];
    const bpm = TEMPOS[p % TEMPOS.length];
    const name = `Pack${String(p).padStart(4, '0')}${WORDS[p % WORDS.length]}`;
    const id = `${name}_${key}_${bpm}_1_0`;
    const elements = [];
    for (let i = 0; i < perPack && n < elementCount; i++, n++) {
      const category = CATS[(p + i) % CATS.length];
      const sub = `${WORDS[(i * 7) % WORDS.length]} ${WORDS[(i * 5 + p) % WORDS.length]}`;
      const ekey = category === 'Drums' || category === 'Kick' || category === 'Perc' ? null : KEYS[(p + i) % KEYS.length];
      const device = DEVICES[(p * 3 + i) % DEVICES.length];
      const elName = [category, sub.replace(' ', '_'), String(i), ekey, String(bpm), device.replace(' ', '_')]
        .filter(Boolean)
        .join('_');
      elements.push([elName, { category, subcategory: `${sub} ${i}`, key: ekey, bpm, device }]);
    }
    packs.push(
      pack(id, { key, bpm, author: `Author ${p % 37}`, checkedBy: `Checker ${p % 11}`, genre: GENRES[p % GENRES.length] }, elements),
    );
  }
  return { rootPath: ROOT, packs };
}

/** A solid-colour PNG of `size` pixels square. */
export function solidPng(size = 8, rgb = [0x2a, 0x8f, 0xb8]) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td) >>> 0);
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // truecolour
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array(size).fill(rgb).flat())]);
  const raw = Buffer.concat(Array(size).fill(row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
