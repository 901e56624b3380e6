// The rows every view gives on a table of searches, filters and sorts, against the answers
// recorded on tests/unit/answers.json (written by the page when it still kept each clip as an
// object: `VOKEL_RECORD_ANSWERS=1 npx vitest run tests/unit/answers.test.ts` writes them again),
// for the index made from the packs' records and for the one the page makes: the compact text
// read as it comes, its clips put in columns pack by pack.
// Each answer is kept as its length, its first rows and a digest of all of them, so a change in
// any row shows, and the first rows say where.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, test } from 'vitest';
import { readLibrary, readLibraryAsItComes } from '../../src/bridge/api';
import { LibraryClips } from '../../src/library/LibraryClips';
import { compareKeys } from '../../src/library/music';
import { buildRows, type Row, type View } from '../../src/library/rows';
import { LibraryIndex, NO_FILTERS, type Filters } from '../../src/library/search';
import { SORT_KEYS, type SortKey } from '../../src/library/sort';
import type { LibraryDocument } from '../../src/bridge/types';
import { arriving, compact } from '../support/arriving';
import { fixtureLibrary, generateLibrary } from '../support/fixtureLibrary.mjs';

const file = join(dirname(fileURLToPath(import.meta.url)), 'answers.json');
const recording = process.env.VOKEL_RECORD_ANSWERS === '1';

/** The fixture library and a generated one in one document, with what a scan can give beside
 * the usual: pack dates, a name in Cyrillic, a clip listed twice, odd tempos and keys, renders
 * that are not all text, a pack of one clip. */
function library(): LibraryDocument {
  const doc = fixtureLibrary();
  const generated = generateLibrary(900, 40);
  doc.packs.push(...generated.packs);
  doc.packs.forEach((p, i) => (p.modified = (i * 7919) % 23));
  const odd = doc.packs[4];
  odd.elements[0].name = 'Vox_Хор_Am_120_Simpler';
  odd.elements[1].bpm = 97.5;
  odd.elements[2].key = 'Gsm';
  odd.elements[3].key = 'X7';
  odd.elements[4].renders = { '120': '/a.ogg', n: 5 } as never;
  odd.elements[5].alcPath = odd.elements[6].alcPath;
  doc.packs.push({ ...doc.packs[1], id: 'Single_1_0', name: 'Single', elements: [doc.packs[1].elements[0]] });
  return JSON.parse(JSON.stringify(doc)) as LibraryDocument;
}

const index = new LibraryIndex(readLibrary(library()));
let seed = 3;
const sizes = () => 1 + ((seed = (seed * 1103515245 + 12345) % 2147483648) % 30000);
const read = await readLibraryAsItComes(arriving(compact(library()), sizes), new LibraryClips());
const indexes: [string, LibraryIndex][] = [
  ['from the records', index],
  ['read as it comes, in columns', new LibraryIndex(read)],
];

/** Rows by a short name: a pack's place in the library, a clip's path, a heading with its count. */
const named = (rows: readonly Row[]) =>
  rows.map((r) => (r.kind === 'element' ? r.id : r.kind === 'pack' ? r.id : `${r.id}:${r.count}`));

function digest(names: readonly string[]): string {
  let h = 0x811c9dc5;
  for (const n of names)
    for (let i = 0; i <= n.length; i++) h = Math.imul(h ^ (i < n.length ? n.charCodeAt(i) : 10), 0x01000193) >>> 0;
  return h.toString(16);
}

const QUERIES = [
  '', 'warm', 'warm bass', 'b', 'am', 'f#m', 'bass -wide', 'bass -am', '"dark soft"', 'bpm:120-133 synth',
  'key:am', 'key:f#m bass', 'cat:bass device:op', 'pack:pack00', 'chore', 'хор', 'house', 'zzz', '-a',
];
const FILTERS: [string, Partial<Filters>][] = [
  ['key Am and those that mix with it', { key: 'Am', compatible: true }],
  ['key Fsm, keyless kept', { key: 'Fsm', keepKeyless: true }],
  ['kick or perc', { categories: ['Kick', 'Perc'] }],
  ['120 to 133 BPM, half and double', { tempoMin: 120, tempoMax: 133, halfDouble: true }],
  ['from 140 BPM', { tempoMin: 140 }],
  ['operator', { device: 'Operator' }],
  ['bass in Am at 120', { categories: ['Bass'], key: 'Am', tempoMin: 120, tempoMax: 120 }],
];

const favourites = new Set(index.elements.filter((_, i) => i % 13 === 0).map((e) => e.element.alcPath));
favourites.add('/gone.alc');
const recent = [...index.elements.slice(0, 30).map((e) => e.element.alcPath)].reverse();
const VIEWS: [string, View][] = [
  ['the library', { kind: 'packs' }],
  ['a pack', { kind: 'pack', packId: index.packs[5].pack.id }],
  ['favourites', { kind: 'favourites' }],
  ['recently played', { kind: 'recent' }],
];

interface Case {
  name: string;
  view: View;
  query: string;
  filters: Filters;
  sort: SortKey;
}

const cases: Case[] = [
  ...QUERIES.flatMap((query) => SORT_KEYS.map((sort) => ({ name: `library, ${JSON.stringify(query)}, by ${sort}`, view: VIEWS[0][1], query, filters: NO_FILTERS, sort }))),
  ...FILTERS.flatMap(([what, f]) =>
    ['', 'bass', 'warm b'].flatMap((query) =>
      (['library', 'tempo', 'key'] as const).map((sort) => ({ name: `library, ${what}, ${JSON.stringify(query)}, by ${sort}`, view: VIEWS[0][1], query, filters: { ...NO_FILTERS, ...f }, sort })),
    ),
  ),
  ...VIEWS.slice(1).flatMap(([what, view]) =>
    ['', 'bass', 'am', 'zzz'].flatMap((query) =>
      (['library', 'name', 'newest'] as const).flatMap((sort) =>
        [NO_FILTERS, { ...NO_FILTERS, ...FILTERS[0][1] }].map((filters, n) => ({ name: `${what}, ${JSON.stringify(query)}, by ${sort}${n ? ', key Am' : ''}`, view, query, filters, sort })),
      ),
    ),
  ),
];

interface Answer {
  count: number;
  first: string[];
  digest: string;
}

const answer = (c: Case, index: LibraryIndex): Answer => {
  const rows = named(buildRows({ index, view: c.view, query: c.query, filters: c.filters, sort: c.sort, favourites, recent }));
  return { count: rows.length, first: rows.slice(0, 5), digest: digest(rows) };
};

/** What the index lists beside the rows: the filters' choices and the packs in each order. */
const lists = (index: LibraryIndex) => ({
  keys: index.keys(compareKeys),
  devices: index.devices(),
  packsByOrder: SORT_KEYS.map((k) => digest(index.sortedPacks(k).map((p) => p.pack.id))),
  categoriesOfPacks: digest(index.packs.map((p) => [...p.categories].sort().join(','))),
  devicesOfPacks: digest(index.packs.map((p) => [...p.devices].sort().join(','))),
});

const recorded: { answers: Record<string, Answer>; lists: ReturnType<typeof lists> } | null =
  !recording && existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;

describe.each(indexes)('every view gives the recorded rows, index %s', (_how, index) => {
  if (recording) {
    if (index === indexes[0][1])
      test('recording', () => {
        writeFileSync(file, JSON.stringify({ answers: Object.fromEntries(cases.map((c) => [c.name, answer(c, index)])), lists: lists(index) }, null, 1) + '\n');
      });
    return;
  }
  test('the table holds every case', () => expect(Object.keys(recorded!.answers).sort()).toEqual(cases.map((c) => c.name).sort()));
  test.each(cases.map((c) => [c.name, c] as const))('%s', (name, c) => expect(answer(c, index)).toEqual(recorded!.answers[name]));
  test('the keys, devices and pack orders', () => expect(lists(index)).toEqual(recorded!.lists));
});

test('the page reads the clips into columns, the packs keeping their number', () => {
  expect(read.clips?.count).toBe(index.clips.count);
  expect(read.packs.map((p) => [p.elements.length, p.elementCount])).toEqual(library().packs.map((p) => [0, p.elements.length]));
});
