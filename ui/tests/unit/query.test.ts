// The search language, the musical filters, sorting and clip titles, as tables of cases over the
// fixture library (two packs of clips, one empty pack).
import { describe, expect, test } from 'vitest';
import { readLibrary } from '../../src/bridge/api';
import { clipTitle } from '../../src/library/clipName';
import { compatibleKeys, formatKey, parseKey } from '../../src/library/music';
import { hasToken, keyWordsOf } from '../../src/library/fold';
import { narrows, parseQuery } from '../../src/library/query';
import { buildRows, type Row } from '../../src/library/rows';
import { LibraryIndex, NO_FILTERS, type Filters } from '../../src/library/search';
import type { SortKey } from '../../src/library/sort';
import type { LibraryElement } from '../../src/bridge/types';
import { fixtureLibrary, generateLibrary } from '../support/fixtureLibrary.mjs';

const index = new LibraryIndex(readLibrary(fixtureLibrary()));
const clips = (rows: Row[]) => rows.flatMap((r) => (r.kind === 'element' ? [r.entry.element.name] : []));
const packs = (rows: Row[]) => rows.flatMap((r) => (r.kind === 'pack' ? [r.entry.pack.name] : []));
const search = (query: string, filters: Partial<Filters> = {}, sort: SortKey = 'library') =>
  buildRows({ index, view: { kind: 'packs' }, query, filters: { ...NO_FILTERS, ...filters }, sort, favourites: new Set(), recent: [] });

describe('the search language', () => {
  test.each([
    // query, clips found
    ['bass -reese', ['Bass_Sub_Am_120_Operator']],
    ['-drum -bass -house', ['FX_Riser_Long_133_Simpler', 'Live_Instrument_Guitar_Fsm_133_Sampler']],
    ['"riser long"', ['FX_Riser_Long_133_Simpler']],
    ['"long riser"', []],
    ['bpm:125-140', ['Bass_Reese_Fsm_133_Operator', 'FX_Riser_Long_133_Simpler', 'Live_Instrument_Guitar_Fsm_133_Sampler', 'Perc_Shaker_133_Drum_Rack']],
    ['bpm:140-125 reese', ['Bass_Reese_Fsm_133_Operator']],
    ['key:Am', ['Bass_Sub_Am_120_Operator', 'Synth_Lead_Bright_Am_120_Wavetable', 'Vox_Chöre_Am_120_Simpler']],
    ['key:f#m', ['Bass_Reese_Fsm_133_Operator', 'Live_Instrument_Guitar_Fsm_133_Sampler']],
    ['key:gbm', ['Bass_Reese_Fsm_133_Operator', 'Live_Instrument_Guitar_Fsm_133_Sampler']],
    ['cat:drums', ['Drums_Full_Groove_120_Drum_Rack']],
    ['cat:live', ['Live_Instrument_Guitar_Fsm_133_Sampler']],
    ['cat:bass cat:kick', ['Bass_Sub_Am_120_Operator', 'Kick_Punchy_Drum_Rack', 'Bass_Reese_Fsm_133_Operator']],
    ['device:drum', ['Drums_Full_Groove_120_Drum_Rack', 'Kick_Punchy_Drum_Rack', 'Perc_Shaker_133_Drum_Rack']],
    ['pack:basement bass', ['Bass_Reese_Fsm_133_Operator']],
    // Key-shaped words match whole words only: "am" is A minor, not a part of "Sampler".
    ['am', ['Bass_Sub_Am_120_Operator', 'Synth_Lead_Bright_Am_120_Wavetable', 'Vox_Chöre_Am_120_Simpler']],
    ['f#m', ['Bass_Reese_Fsm_133_Operator', 'Live_Instrument_Guitar_Fsm_133_Sampler']],
    ['f\u266fm', ['Bass_Reese_Fsm_133_Operator', 'Live_Instrument_Guitar_Fsm_133_Sampler']],
    ['"f#m f\u266fm"', ['Bass_Reese_Fsm_133_Operator', 'Live_Instrument_Guitar_Fsm_133_Sampler']],
    ['c', []],
    ['samp', ['Live_Instrument_Guitar_Fsm_133_Sampler']],
    ['foo:bar', []],
  ])('%j finds %j', (query, found) => expect(clips(search(query))).toEqual(found));

  test.each([
    ['pack:empty', ['Empty']],
    ['key:c', ['Empty']],
    ['bpm:133', ['Basement']],
    ['house -techno', ['Afterglow']],
  ])('%j finds the packs %j', (query, found) => expect(packs(search(query))).toEqual(found));

  test.each([
    ['bas', 'bass', true],
    ['bass', 'bass sub', true],
    ['bass', 'bass "sub', true],
    ['a', 'am', false],
    ['-d', '-dr', false],
    ['bpm:12', 'bpm:120', false],
    ['bpm', 'bpm:120', false],
    ['cat:bass', 'cat:bass x', true],
  ])('the matches of %j hold those of %j: %s', (a, b, expected) => expect(narrows(parseQuery(a), parseQuery(b))).toBe(expected));

  test('whole-word matching stops at letters, digits and #', () => {
    expect([hasToken('bass am 120', 'am'), hasToken('sampler', 'am'), hasToken('f#m', 'f'), hasToken('x | c', 'c')]).toEqual([true, false, false, true]);
  });

  test("a text's key words are the key-shaped words it holds whole", () => {
    // Every key-shaped word, against odd texts and the search text of every clip of a library.
    const keyWords = 'abcdefg'.split('').flatMap((l) => ['', '#', '\u266f', '\u266d', 'b', 's'].flatMap((a) => [l + a, l + a + 'm']));
    const texts = [
      'am',
      'x | c\nbb',
      'f#m f\u266fm a\u266d',
      'c-major b/e 1a a1 #c c#',
      'ch\u00f6re am\u00e9 d\u00e9 e',
      'bass am am am 120 | em',
      '',
      ...new LibraryIndex(readLibrary(generateLibrary(300))).columns.texts,
    ];
    for (const text of texts) {
      const held = keyWordsOf(text);
      for (const word of keyWords) expect([text, word, held.includes(' ' + word + ' ')]).toEqual([text, word, hasToken(text, word)]);
    }
  });
});

describe('musical filters', () => {
  test.each<[string, Partial<Filters>, string[]]>([
    ['two categories', { categories: ['Kick', 'Vox'] }, ['Kick_Punchy_Drum_Rack', 'Vox_Chöre_Am_120_Simpler']],
    ['a tempo range', { tempoMin: 130, tempoMax: 140 }, ['Bass_Reese_Fsm_133_Operator', 'FX_Riser_Long_133_Simpler', 'Live_Instrument_Guitar_Fsm_133_Sampler', 'Perc_Shaker_133_Drum_Rack']],
    ['an open-ended range', { tempoMin: 125 }, ['Bass_Reese_Fsm_133_Operator', 'FX_Riser_Long_133_Simpler', 'Live_Instrument_Guitar_Fsm_133_Sampler', 'Perc_Shaker_133_Drum_Rack']],
    ['half time: 60-61 takes 120', { tempoMin: 60, tempoMax: 61, halfDouble: true, categories: ['Bass'] }, ['Bass_Sub_Am_120_Operator']],
    ['double time: 266 takes 133', { tempoMin: 266, tempoMax: 266, halfDouble: true, categories: ['Bass'] }, ['Bass_Reese_Fsm_133_Operator']],
    ['no half time without the switch', { tempoMin: 60, tempoMax: 61 }, []],
    ['one key', { key: 'Fsm' }, ['Bass_Reese_Fsm_133_Operator', 'Live_Instrument_Guitar_Fsm_133_Sampler']],
    // C major: its relative is A minor.
    ['compatible with C', { key: 'C', compatible: true }, ['Bass_Sub_Am_120_Operator', 'Synth_Lead_Bright_Am_120_Wavetable', 'Vox_Chöre_Am_120_Simpler']],
    ['a key, keeping clips without one', { key: 'Fsm', keepKeyless: true, categories: ['FX', 'Bass'] }, ['Bass_Reese_Fsm_133_Operator', 'FX_Riser_Long_133_Simpler']],
    ['a device', { device: 'Operator' }, ['Bass_Sub_Am_120_Operator', 'Bass_Reese_Fsm_133_Operator']],
  ])('%s', (_name, filters, found) => expect(clips(search('', filters))).toEqual(found));

  test.each([
    ['Am', ['Am', 'C', 'Em', 'Dm']],
    ['C', ['C', 'Am', 'G', 'F']],
    ['Fsm', ['F♯m', 'A', 'C♯m', 'Bm']],
  ])('the keys compatible with %s are %j', (key, expected) => {
    const names = ['C', 'Cs', 'D', 'Eb', 'E', 'F', 'Fs', 'G', 'Ab', 'A', 'Bb', 'B'];
    const shown = compatibleKeys(parseKey(key)!).map((k) => formatKey(names[k.pitch] + (k.minor ? 'm' : '')));
    expect(shown).toEqual(expected);
  });
});

describe('sorting', () => {
  test.each<[SortKey, string[]]>([
    ['library', ['Bass_Sub_Am_120_Operator', 'Drums_Full_Groove_120_Drum_Rack', 'Kick_Punchy_Drum_Rack', 'Synth_Lead_Bright_Am_120_Wavetable', 'Vox_Chöre_Am_120_Simpler']],
    ['name', ['Vox_Chöre_Am_120_Simpler', 'Drums_Full_Groove_120_Drum_Rack', 'Synth_Lead_Bright_Am_120_Wavetable', 'Kick_Punchy_Drum_Rack', 'Bass_Sub_Am_120_Operator']],
    ['key', ['Bass_Sub_Am_120_Operator', 'Synth_Lead_Bright_Am_120_Wavetable', 'Vox_Chöre_Am_120_Simpler', 'Drums_Full_Groove_120_Drum_Rack', 'Kick_Punchy_Drum_Rack']],
  ])('a pack sorted by %s', (sort, expected) => {
    const rows = buildRows({ index, view: { kind: 'pack', packId: index.packs[0].pack.id }, query: '', filters: NO_FILTERS, sort, favourites: new Set(), recent: [] });
    expect(clips(rows)).toEqual(expected);
  });

  test('a search sorted by tempo lists the slowest first, clips without a tempo last', () => {
    expect(clips(search('drum', {}, 'tempo'))).toEqual(['Drums_Full_Groove_120_Drum_Rack', 'Kick_Punchy_Drum_Rack', 'Perc_Shaker_133_Drum_Rack']);
    expect(packs(search('', {}, 'tempo'))).toEqual(['Afterglow', 'Basement', 'Empty']);
    expect(packs(search('', {}, 'name'))).toEqual(['Afterglow', 'Basement', 'Empty']);
  });

  test('newest lists the packs whose folders changed last first, and clips by their pack\'s date', () => {
    const doc = fixtureLibrary();
    const dates: Record<string, number> = { Afterglow: 1700000000, Basement: 1750000000 }; // Empty: unknown
    for (const pack of doc.packs) pack.modified = dates[pack.name] ?? 0;
    const dated = new LibraryIndex(readLibrary(doc));
    const newest = (query: string) =>
      buildRows({ index: dated, view: { kind: 'packs' }, query, filters: NO_FILTERS, sort: 'newest', favourites: new Set(), recent: [] });
    expect(packs(newest(''))).toEqual(['Basement', 'Afterglow', 'Empty']);
    expect(clips(newest('drum'))).toEqual(['Perc_Shaker_133_Drum_Rack', 'Drums_Full_Groove_120_Drum_Rack', 'Kick_Punchy_Drum_Rack']);
  });
});

describe('clip titles', () => {
  const el = (name: string, fields: Partial<LibraryElement> = {}): LibraryElement => ({
    name, category: '', subcategory: '', key: null, bpm: 0, device: '', hasProjectFolder: false, alcPath: '', renders: {}, ...fields,
  });
  test.each([
    [el('Drums_Top Loop_124_Drum_Rack', { category: 'Drums', subcategory: 'Top Loop', bpm: 124, device: 'Drum Rack' }), 'Top Loop'],
    [el('Live_Instrument_Guitar_Fsm_133_Sampler', { category: 'Live_Instrument', subcategory: 'Guitar', key: 'Fsm', bpm: 133, device: 'Sampler' }), 'Guitar'],
    [el('Bass_Wide_Warm_Am_120_Operator', { category: 'Bass', key: 'Am', bpm: 120, device: 'Operator' }), 'Wide Warm'],
    [el('Kick_124', { category: 'Kick', bpm: 124 }), 'Kick'],
    [el('Clip 40'), 'Clip 40'],
  ])('%o is titled %j', (element, title) => expect(clipTitle(element)).toBe(title));
});
