import { describe, expect, test } from 'vitest';
import { collectPageTimings, FIRST_LIST, LIBRARY_RESPONSE_END, LIBRARY_SEARCHABLE, type TimingSource } from '../../src/bridge/pageTimings';

const source = (timeOrigin: number, marks: Record<string, number[]>): TimingSource => ({
  timeOrigin,
  getEntriesByName: (name) => (marks[name] ?? []).map((startTime) => ({ startTime })),
});

describe('collectPageTimings', () => {
  test('gives the wall-clock navigation start and the first of each mark after it', () => {
    const timings = collectPageTimings(
      source(1765900000123.456, { [LIBRARY_RESPONSE_END]: [412.34, 900], [FIRST_LIST]: [655.55], [LIBRARY_SEARCHABLE]: [980.44] }),
    );
    expect(timings).toEqual({
      navigationStart: 1765900000123.5,
      libraryResponseEnd: 412.3,
      firstListPainted: 655.6,
      librarySearchable: 980.4,
    });
  });

  test('reports a mark that was never set as -1', () => {
    expect(collectPageTimings(source(1000, { [FIRST_LIST]: [20] }))).toEqual({
      navigationStart: 1000,
      libraryResponseEnd: -1,
      firstListPainted: 20,
      librarySearchable: -1,
    });
  });
});
