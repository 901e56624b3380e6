import { describe, expect, test } from 'vitest';
import { readLibrary } from '../../src/api';
import { CATEGORIES, compareKeys, formatKey, keySearchForms } from '../../src/music';
import { buildRows, firstSelectable, moveSelection, type Row } from '../../src/rows';
import { parseQuery } from '../../src/query';
import { compileCriteria, fold, LibraryIndex, NO_FILTERS, type ElementEntry, type Filters } from '../../src/search';
import { fixtureLibrary, generateLibrary } from '../support/fixtureLibrary.mjs';

const index = () => new LibraryIndex(readLibrary(fixtureLibrary()));
const names = (rows: Row[]) => rows.map((r) => (r.kind === 'element' ? r.entry.element.name : r.kind === 'pack' ? `pack:${r.entry.pack.name}` : `#${r.section}:${r.count}`));

describe('fold and the words of a query', () => {
  test.each([
    ['Vox_Chöre_Am', 'vox chore am'],
    ['Straße', 'strasse'],
    ['Live_Instrument', 'live instrument'],
    ['  ', '  '],
  ])('fold(%j) is %j', (text, folded) => expect(fold(text)).toBe(folded));

  test.each([
    ['', []],
    ['   ', []],
    ['  Drum   RACK ', ['drum', 'rack']],
    ['Chöre', ['chore']],
  ])('the words of %j are %j', (q, words) => expect(parseQuery(q).words).toEqual(words));
});

describe('keys', () => {
  test.each([
    ['Am', 'Am'],
    ['Csm', 'C♯m'],
    ['Bb', 'B♭'],
    ['Ebm', 'E♭m'],
    ['X7', 'X7'],
  ])('formatKey(%j) is %j', (k, shown) => expect(formatKey(k)).toBe(shown));

  test('a sharp minor key can be typed with #', () => expect(keySearchForms('Fsm')).toContain('F#m'));

  test('keys sort majors by pitch, then minors by pitch', () => {
    expect(['Am', 'C', 'Fsm', 'Bb', 'Db', 'Cm', 'Csm', 'G', 'Gbm'].sort(compareKeys)).toEqual([
      'C', 'Db', 'G', 'Bb', 'Cm', 'Csm', 'Gbm', 'Fsm', 'Am',
    ]);
  });

  test('the category filter offers the eight categories in order', () =>
    expect(CATEGORIES).toEqual(['Drums', 'Kick', 'Perc', 'Bass', 'Synth', 'FX', 'Vox', 'Live_Instrument']));
});

describe('buildRows', () => {
  const base = { favourites: new Set<string>(), recent: [] as string[], filters: NO_FILTERS, query: '' };

  test('without a search the library view lists the packs only', () => {
    expect(names(buildRows({ ...base, index: index(), view: { kind: 'packs' } }))).toEqual([
      'pack:Afterglow', 'pack:Basement', 'pack:Empty',
    ]);
  });

  test('a search lists matching packs, then matching clips, each under a heading with its count', () => {
    expect(names(buildRows({ ...base, index: index(), view: { kind: 'packs' }, query: 'techno riser' }))).toEqual([
      '#clips:1', 'FX_Riser_Long_133_Simpler',
    ]);
    expect(names(buildRows({ ...base, index: index(), view: { kind: 'packs' }, query: 'afterglow bass' }))).toEqual([
      '#clips:1', 'Bass_Sub_Am_120_Operator',
    ]);
    expect(names(buildRows({ ...base, index: index(), view: { kind: 'packs' }, query: 'house' })).slice(0, 3)).toEqual([
      '#packs:1', 'pack:Afterglow', '#clips:5',
    ]);
  });

  test.each([
    [{ categories: ['Kick'] }, ['pack:Afterglow'], ['Kick_Punchy_Drum_Rack']],
    [{ key: 'Fsm' }, ['pack:Basement'], ['Bass_Reese_Fsm_133_Operator', 'Live_Instrument_Guitar_Fsm_133_Sampler']],
    [{ tempoMin: 145, tempoMax: 145 }, ['pack:Empty'], []],
    [{ categories: ['Bass'], key: 'Am', tempoMin: 133, tempoMax: 133 }, [], []],
  ])('filters %j give packs %j and clips %j', (filters, packs, clips) => {
    const rows = buildRows({ ...base, index: index(), view: { kind: 'packs' }, filters: { ...NO_FILTERS, ...filters } });
    expect(names(rows.filter((r) => r.kind === 'pack'))).toEqual(packs);
    expect(names(rows.filter((r) => r.kind === 'element'))).toEqual(clips);
  });

  test('favourites and recent keep their own order, skip clips no longer in the library, and obey the search', () => {
    const lib = fixtureLibrary();
    const [a, b] = [lib.packs[1].elements[0].alcPath, lib.packs[0].elements[2].alcPath];
    const favourites = new Set([a, '/gone.alc', b]);
    const i = index();
    expect(names(buildRows({ ...base, index: i, view: { kind: 'favourites' }, favourites }))).toEqual([
      'Bass_Reese_Fsm_133_Operator', 'Kick_Punchy_Drum_Rack',
    ]);
    expect(names(buildRows({ ...base, index: i, view: { kind: 'recent' }, recent: [b, a], query: 'kick' }))).toEqual([
      'Kick_Punchy_Drum_Rack',
    ]);
  });

  test('a blank search in a pack lists every clip of it', () => {
    const i = index();
    expect(buildRows({ ...base, index: i, view: { kind: 'pack', packId: i.packs[0].pack.id }, query: ' ' })).toHaveLength(5);
  });
});

describe('a search over many clips in one loop', () => {
  const all = new LibraryIndex(readLibrary(generateLibrary(2000))).elements;
  // Each kind of check the loop takes on, alone and together: it must keep what the test of one
  // clip keeps, in the same order.
  test.each<[string, Partial<Filters>]>([
    ['warm', {}],
    ['warm bass', {}],
    ['b', {}],
    ['warm b', {}],
    ['bass -wide', {}],
    ['bass -am', {}],
    ['"dark soft"', {}],
    ['bpm:120-133 synth', {}],
    ['', { key: 'Am', compatible: true }],
    ['kick', { categories: ['Kick', 'Perc'] }],
    ['zzz', {}],
  ])('%j with filters %j', (query, filters) => {
    const criteria = compileCriteria(parseQuery(query), { ...NO_FILTERS, ...filters });
    const paths = (entries: readonly ElementEntry[]) => entries.map((e) => e?.element.alcPath);
    const expected = paths(all.filter((e) => criteria.element(e)));
    expect(expected.length).toBeLessThan(all.length);
    expect(paths(criteria.select(all))).toEqual(expected);
  });
});

describe('moveSelection', () => {
  const rows = buildRows({ index: index(), view: { kind: 'packs' }, query: 'bass', filters: NO_FILTERS, favourites: new Set(), recent: [] });
  // rows: [#clips:2, Bass_Sub, Bass_Reese]
  test.each([
    [-1, 1, 1],
    [1, 1, 2],
    [2, 1, 2],
    [2, -1, 1],
    [1, -1, 1],
    [1, 10, 2],
    [2, -10, 1],
  ])('from %i by %i lands on %i, never on a heading', (from, delta, to) => expect(moveSelection(rows, from, delta)).toBe(to));

  test('an empty list has no selection', () => {
    expect(moveSelection([], 0, 1)).toBe(-1);
    expect(firstSelectable([], 0)).toBe(-1);
  });
});
