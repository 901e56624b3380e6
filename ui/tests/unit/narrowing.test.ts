// Typing reuses earlier searches (narrowing a longer query from a shorter one's matches, taking the
// rows of a query with the same matches). Each step of a typed sequence must show exactly what a
// search from scratch shows.
import { describe, expect, test } from 'vitest';
import { readLibrary } from '../../src/bridge/api';
import { buildRows, type Row, type SearchMemo } from '../../src/library/rows';
import { LibraryIndex, NO_FILTERS, type Filters } from '../../src/library/search';
import type { SortKey } from '../../src/library/sort';
import { fixtureLibrary, generateLibrary } from '../support/fixtureLibrary.mjs';

const libraries = {
  fixture: new LibraryIndex(readLibrary(fixtureLibrary())),
  generated: new LibraryIndex(readLibrary(generateLibrary(3000))),
};

/** Every prefix of `text`, as typed one letter at a time. */
const typing = (text: string): string[] => [...text].map((_, i) => text.slice(0, i + 1));
/** `text`, then every shorter prefix down to one letter, as deleted from the end. */
const deleting = (text: string): string[] => typing(text).reverse();

const sequences: [string, string[]][] = [
  ['typing two words', typing('warm bass')],
  ['typing, then deleting', [...typing('bass sub'), ...deleting('bass su')]],
  ['a key-shaped word growing into a word', typing('am ambient')],
  ['a letter that is a key, then a word', [...typing('warm b'), 'warm ba', 'warm b', 'warm', 'warm ']],
  ['excluding a word as it is typed', [...typing('bass -re'), 'bass -ree', 'bass -reese', 'bass -r', 'bass -']],
  ['an excluded key-shaped word', ['drum', 'drum -', 'drum -a', 'drum -am', 'drum -amb', 'drum -a']],
  ['opening and closing a quote', ['riser', 'riser "', 'riser "lo', 'riser "long', 'riser "long"', 'riser "long" x', 'riser "long"']],
  ['a phrase across words', ['"warm', '"warm b', '"warm ba', '"warm bass', '"warm bass"', 'warm bass']],
  ['fields being typed', [...typing('bass bpm:12'), 'bass bpm:120', 'bass bpm:120-1', 'bass bpm:120-133', 'bass key:a', 'bass key:am']],
  ['category, device and pack fields', ['cat:', 'cat:b', 'cat:bass', 'cat:bass device:op', 'cat:bass device:op pack:pack00', 'cat:bass device:op']],
  ['words in another order', ['bass warm', 'warm bass', 'bass', 'bass warm', 'warm']],
  ['a word, cleared, another', ['synth', 'synt', '', 'k', 'ki', 'kick']],
  ['spaces only change nothing', ['kick', 'kick ', 'kick  ', ' kick', 'kick']],
];

const settings: [string, Partial<Filters>, SortKey][] = [
  ['no filters, library order', {}, 'library'],
  ['sorted by name', {}, 'name'],
  ['with a key filter', { key: 'Am', compatible: true, keepKeyless: true }, 'tempo'],
];

const ids = (rows: Row[]) => rows.map((r) => r.id);

describe.each(Object.entries(libraries))('a search that reuses earlier ones, %s library', (_name, index) => {
  describe.each(settings)('%s', (_setting, filters, sort) => {
    test.each(sequences)('%s: every step equals a search from scratch', (_seq, queries) => {
      const memo: { recent: SearchMemo[] } = { recent: [] };
      const input = (query: string) => ({
        index,
        view: { kind: 'packs' } as const,
        query,
        filters: { ...NO_FILTERS, ...filters },
        sort,
        favourites: new Set<string>(),
        recent: [],
      });
      // Each query is searched twice over, with and without the earlier searches: a mismatch
      // names the step.
      const steps = queries.map((q) => [q, ids(buildRows(input(q), memo))]);
      expect(steps).toEqual(queries.map((q) => [q, ids(buildRows(input(q)))]));
    });
  });

  test('a memo of another sort or filter is not reused', () => {
    const memo: { recent: SearchMemo[] } = { recent: [] };
    const base = { index, view: { kind: 'packs' } as const, favourites: new Set<string>(), recent: [] };
    const steps: [string, Partial<Filters>, SortKey][] = [
      ['bass', {}, 'library'],
      ['bass', {}, 'name'],
      ['bass s', { categories: ['Bass'] }, 'name'],
      ['bass su', {}, 'name'],
      ['bass sub', { device: 'Operator' }, 'library'],
    ];
    for (const [query, filters, sort] of steps) {
      const input = { ...base, query, filters: { ...NO_FILTERS, ...filters }, sort };
      expect([query, sort, ids(buildRows(input, memo))]).toEqual([query, sort, ids(buildRows(input))]);
    }
  });
});
