import { describe, expect, test } from 'vitest';
import { readLibrary } from '../../src/bridge/api';
import { CATEGORIES, compareKeys, formatKey, keySearchForms } from '../../src/library/music';
import { buildRows, firstSelectable, heightOf, moveSelection, rowOffsets, type Row, type View } from '../../src/library/rows';
import { RowOffsets, type RowRun } from '../../src/library/RowOffsets';
import { parseQuery } from '../../src/library/query';
import { fold, hasToken } from '../../src/library/fold';
import { compileCriteria, LibraryIndex, NO_FILTERS, type ElementEntry, type Filters } from '../../src/library/search';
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
  const library = new LibraryIndex(readLibrary(generateLibrary(2000)));
  const all = library.elements;
  // Every other clip, backwards: the order given is the order kept.
  const someOrdinals = Int32Array.from(all.filter((_, i) => i % 2 === 0).reverse(), (e) => e.ordinal);
  // The search language's text rules read straight off a clip's whole search text: parts as
  // substrings, key-shaped words as whole words.
  const textMatches = (e: ElementEntry, query: string) => {
    const q = parseQuery(query);
    const text = library.columns.texts[e.ordinal];
    return (
      q.words.concat(q.phrases).every((w) => text.includes(w)) &&
      q.tokens.every((t) => hasToken(text, t)) &&
      !q.excluded.some((w) => text.includes(w)) &&
      !q.excludedTokens.some((t) => hasToken(text, t))
    );
  };
  const any = () => true;
  // Each kind of check the loop takes on, alone and together, with what the clips it keeps must
  // also be beyond their text.
  test.each<[string, Partial<Filters>, (e: ElementEntry) => boolean]>([
    ['warm', {}, any],
    ['warm bass', {}, any],
    ['b', {}, any],
    ['warm b', {}, any],
    ['bass -wide', {}, any],
    ['bass -am', {}, any],
    ['"dark soft"', {}, any],
    ['bpm:120-133 synth', {}, (e) => e.tempo >= 120 && e.tempo <= 133],
    ['', { key: 'Am', compatible: true }, (e) => ['Am', 'C', 'Em', 'Dm'].includes(e.element.key ?? '')],
    ['kick', { categories: ['Kick', 'Perc'] }, (e) => ['Kick', 'Perc'].includes(e.element.category)],
    ['zzz', {}, any],
  ])('%j with filters %j', (query, filters, alsoHolds) => {
    const criteria = compileCriteria(parseQuery(query), { ...NO_FILTERS, ...filters });
    const paths = (entries: readonly ElementEntry[]) => entries.map((e) => e?.element.alcPath);
    const expected = paths(all.filter((e) => textMatches(e, query) && alsoHolds(e)));
    expect(expected.length).toBeLessThan(all.length);
    // Over the index's columns, by ordinal.
    const found = criteria.selectOrdinals(library, library.sortedOrdinals('library'));
    expect(paths(Array.from(found, (i) => all[i]))).toEqual(expected);
    const some = Array.from(someOrdinals, (i) => all[i]);
    const kept = new Set(found);
    expect(paths(Array.from(criteria.selectOrdinals(library, someOrdinals), (i) => all[i]))).toEqual(paths(some.filter((e) => kept.has(e.ordinal))));
  });
});

describe('row offsets', () => {
  // Each row's top, height and the row found at each pixel, against a sum over the rows.
  const check = (offsets: RowOffsets, heights: number[]) => {
    let top = 0;
    const seen = { tops: [] as number[], heights: [] as number[], found: [] as number[] };
    const want = { tops: [] as number[], heights: [] as number[], found: [] as number[] };
    heights.forEach((h, i) => {
      seen.tops.push(offsets.top(i));
      seen.heights.push(offsets.height(i));
      want.tops.push(top);
      want.heights.push(h);
      for (let y = top; y < top + h; y++) {
        seen.found.push(offsets.find(y));
        want.found.push(i);
      }
      top += h;
    });
    expect(seen).toEqual(want);
    expect([offsets.count, offsets.total, offsets.top(heights.length)]).toEqual([heights.length, top, top]);
    // Beyond the ends: the first and the last row.
    expect([offsets.find(-5), offsets.find(top + 100)]).toEqual([0, Math.max(0, heights.length - 1)]);
  };

  test.each<[string, RowRun[]]>([
    ['no rows', []],
    ['one row', [{ count: 1, height: 52 }]],
    ['heading, packs, heading, clips', [{ count: 1, height: 30 }, { count: 3, height: 68 }, { count: 1, height: 30 }, { count: 5, height: 52 }]],
    ['empty runs among them', [{ count: 0, height: 30 }, { count: 2, height: 68 }, { count: 0, height: 30 }, { count: 2, height: 52 }]],
    ['many runs', Array.from({ length: 40 }, (_, i) => ({ count: (i % 3) + 1, height: 10 + (i % 4) }))],
  ])('%s', (_name, runs) => {
    check(new RowOffsets(runs), runs.flatMap((r) => Array<number>(r.count).fill(r.height)));
  });

  test('every list a view builds knows its runs as its rows are', () => {
    const i = new LibraryIndex(readLibrary(generateLibrary(300, 30)));
    const favourites = new Set(i.elements.filter((_, n) => n % 7 === 0).map((e) => e.element.alcPath));
    const recent = i.elements.slice(0, 20).map((e) => e.element.alcPath);
    const views: View[] = [{ kind: 'packs' }, { kind: 'pack', packId: i.packs[2].pack.id }, { kind: 'favourites' }, { kind: 'recent' }];
    const memo = { recent: [] };
    for (const view of views)
      for (const query of ['', 'warm', 'warm b', 'warm ba', 'pack0003', 'zzz', 'warm'])
        for (const filters of [NO_FILTERS, { ...NO_FILTERS, categories: ['Bass'] }]) {
          const rows = buildRows({ index: i, view, query, filters, favourites, recent }, memo);
          check(rowOffsets(rows), rows.map(heightOf));
        }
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
