// The clips in columns give back each clip's record as the document gave it, and find a clip by
// its path, on clips of every odd shape a library can hold.
import { describe, expect, test } from 'vitest';
import { readLibrary } from '../../src/bridge/api';
import { LibraryClips } from '../../src/library/LibraryClips';
import type { LibraryElement, LibraryPack } from '../../src/bridge/types';
import { fixtureLibrary, generateLibrary } from '../support/fixtureLibrary.mjs';

const clip = (name: string, fields: Partial<LibraryElement> = {}): LibraryElement => ({
  name,
  category: 'Bass',
  subcategory: 'Sub',
  key: 'Am',
  bpm: 120,
  device: 'Operator',
  hasProjectFolder: false,
  alcPath: `/lib/P/P_alc/${name}.alc`,
  renders: { '120': `/lib/P/P_Render/${name}_120.ogg` },
  ...fields,
});

const ODD: [string, LibraryElement][] = [
  ['an empty name', clip('', { alcPath: '/lib/P/P_alc/.alc' })],
  ['a name of one letter, all over its path', clip('a', { alcPath: '/lib/a/aa/a.alc', renders: { '120': '/lib/a/a_120.ogg' } })],
  ['a name its path does not hold', clip('Bass_X', { alcPath: '/elsewhere/y.alc', renders: { '120': '/r/z.ogg' } })],
  ['a path holding the mark of a name', clip('Bass_M', { alcPath: '/lib/\u0001/Bass_M.alc', renders: { '90': '/lib/\u0001Bass_M.ogg' } })],
  ['a name in its own folder and file', clip('Drums_Loop_124', { alcPath: '/lib/P/P_alc/Drums_Loop_124 Project/Drums_Loop_124.alc' })],
  ['no key, no tempo, no device, a project folder', clip('FX_Hit', { key: null, bpm: 0, device: '', category: '', hasProjectFolder: true })],
  ['an empty key and a fractional tempo', clip('Vox_Air', { key: '', bpm: 97.25 })],
  ['names beyond Latin-1 and accents', clip('Vox_Хор_Chöre_♯', { subcategory: 'Хор ♯' })],
  ['renders in an order of their own', clip('Synth_Pad', { renders: { fast: '/f.ogg', '145': '/b.ogg', '90': '/a.ogg', slow: '/s.ogg' } })],
  ['renders that are not all paths', clip('Synth_Odd', { renders: { '120': '/a.ogg', n: 5, o: { deep: true } } as never })],
  ['no renders', clip('Perc_Shaker', { renders: {} })],
];

const pack = (id: string, elements: LibraryElement[]): LibraryPack =>
  ({ id, name: id, key: null, bpm: 133, version: '', author: '', checkedBy: '', genre: '', coverPath: '', modified: 0, elements }) as LibraryPack;

function columnsOf(packs: LibraryPack[]): LibraryClips {
  const clips = new LibraryClips();
  for (const p of packs) clips.add(p);
  return clips.finish();
}

describe('a clip read back from the columns', () => {
  const packs = [pack('Odd', ODD.map(([, e]) => e)), ...readLibrary(fixtureLibrary()).packs, pack('Empty', [])];
  const clips = columnsOf(packs);
  const all = packs.flatMap((p) => p.elements);

  test.each(ODD.map(([what], i) => [what, i] as const))('%s: its record, renders in their order, and found by its path', (_what, i) => {
    const e = clips.element(i);
    expect(e).toEqual(ODD[i][1]);
    expect(Object.keys(e.renders)).toEqual(Object.keys(ODD[i][1].renders));
    expect(clips.alcPathOf(i)).toBe(ODD[i][1].alcPath);
    expect(clips.find(ODD[i][1].alcPath)).toBe(i);
  });

  test('every clip, with its pack and tempo (its pack\'s when it has none)', () => {
    expect(all.map((_, i) => clips.element(i))).toEqual(all);
    const packOf = packs.flatMap((p, n) => p.elements.map(() => n));
    expect(all.map((_, i) => clips.pack(i))).toEqual(packOf);
    expect(all.map((e, i) => clips.tempoOf(i) === (e.bpm || packs[packOf[i]].bpm))).not.toContain(false);
    expect(packs.map((_, n) => clips.packRange(n))).toEqual([[0, 11], [11, 16], [16, 20], [20, 20], [20, 20]]);
  });

  test('a path listed twice finds its first clip; a path not in the library, none', () => {
    const twice = columnsOf([pack('A', [clip('Kick_1'), clip('Kick_2')]), pack('B', [clip('Kick_1'), clip('Kick_3')])]);
    expect(['/lib/P/P_alc/Kick_1.alc', '/lib/P/P_alc/Kick_3.alc', '/lib/P/P_alc/Kick_4.alc', ''].map((p) => twice.find(p))).toEqual([0, 3, -1, -1]);
  });

  test('a large library: its paths in a few templates per pack, every clip found by its path', () => {
    const big = readLibrary(generateLibrary(4000, 40));
    const columns = columnsOf(big.packs);
    const paths = big.packs.flatMap((p) => p.elements.map((e) => e.alcPath));
    expect(paths.map((p) => columns.find(p))).toEqual(paths.map((_, i) => i));
    // The alc folder and three renders' folders and tempos per pack, the categories, keys and devices.
    expect(columns.strings.strings.length).toBeLessThan(big.packs.length * 5 + 40);
  });
});
