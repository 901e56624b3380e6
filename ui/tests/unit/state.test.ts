// The page's state transitions, without a browser: view and selection, tempo, the playing clip
// and its position, favourites.
import { describe, expect, test } from 'vitest';
import { toggleFavourites } from '../../src/state/collections';
import { NOTHING_PLAYS, playingReducer, ProgressPacer, ProgressStore, UNKNOWN_CLIP, type PacerClock } from '../../src/state/playing';
import { INITIAL_TEMPO, tempoReducer, type TempoAction } from '../../src/state/tempo';
import { initialViewState, viewReducer, type ViewAction, type ViewState } from '../../src/state/viewState';
import { NO_FILTERS } from '../../src/library/search';

const run = (actions: ViewAction[], from: ViewState = initialViewState()) => actions.reduce(viewReducer, from);
const ORDER = ['a', 'b', 'c', 'd', 'e'];

describe('view state', () => {
  test('leaving a pack selects it in the pack list; search and filters stay', () => {
    const s = run([
      { type: 'query', query: 'bass' },
      { type: 'filters', filters: { ...NO_FILTERS, key: 'Am' } },
      { type: 'openPack', packId: 'P1' },
      { type: 'select', id: 'x' },
      { type: 'navigate', section: 'packs' },
    ]);
    expect(s.view).toEqual({ kind: 'packs' });
    expect(s.selectedId).toBe('p:P1');
    expect([s.query, s.filters.key]).toEqual(['bass', 'Am']);
    expect(run([{ type: 'clear' }], s)).toMatchObject({ query: '', filters: NO_FILTERS, selectedId: null });
  });

  test('each view keeps its own sort; About has none', () => {
    const s = run([
      { type: 'sort', sort: 'tempo' },
      { type: 'navigate', section: 'favourites' },
      { type: 'sort', sort: 'name' },
      { type: 'navigate', section: 'about' },
      { type: 'sort', sort: 'key' },
    ]);
    expect(s.sorts).toEqual({ packs: 'tempo', pack: 'library', favourites: 'name', recent: 'library' });
    expect(initialViewState({ pack: 'key' }).sorts.pack).toBe('key');
  });

  test.each<[string, ViewAction[], string[], string | null]>([
    ['a click picks one', [{ type: 'select', id: 'b' }], ['b'], 'b'],
    ['Ctrl adds and removes', [{ type: 'select', id: 'b' }, { type: 'select', id: 'd', mode: 'toggle' }, { type: 'select', id: 'e', mode: 'toggle' }, { type: 'select', id: 'd', mode: 'toggle' }], ['b', 'e'], 'd'],
    ['Shift picks a range from the anchor', [{ type: 'select', id: 'b' }, { type: 'select', id: 'd', mode: 'range', order: ORDER }], ['b', 'c', 'd'], 'd'],
    ['a range upwards, then shorter', [{ type: 'select', id: 'd' }, { type: 'select', id: 'a', mode: 'range', order: ORDER }, { type: 'select', id: 'c', mode: 'range', order: ORDER }], ['c', 'd'], 'c'],
    ['a new query drops the picks', [{ type: 'select', id: 'b' }, { type: 'select', id: 'c', mode: 'toggle' }, { type: 'query', query: 'x' }], [], null],
  ])('%s', (_name, actions, picked, selected) => {
    const s = run(actions);
    expect([...s.picked].sort()).toEqual(picked);
    expect(s.selectedId).toBe(selected);
  });
});

describe('tempo', () => {
  test.each<[string, TempoAction[], { hostBpm: number; mismatch: boolean; noticeOpen: boolean }]>([
    ['a standard settings tempo', [{ type: 'settings', bpm: 133 }], { hostBpm: 133, mismatch: false, noticeOpen: false }],
    ['an odd settings tempo is a quiet mismatch', [{ type: 'settings', bpm: 124 }], { hostBpm: 124, mismatch: true, noticeOpen: false }],
    ['a mismatch event opens the notice; its answer sets the tempo', [{ type: 'bpmMismatch' }, { type: 'settingsAnswer', asked: 1, bpm: 128 }], { hostBpm: 128, mismatch: true, noticeOpen: true }],
    ['an answer older than the last event is dropped', [{ type: 'bpmMismatch' }, { type: 'bpmChanged', bpm: 145 }, { type: 'settingsAnswer', asked: 1, bpm: 128 }], { hostBpm: 145, mismatch: false, noticeOpen: false }],
    ['dismissed', [{ type: 'bpmMismatch' }, { type: 'dismiss' }], { hostBpm: 0, mismatch: true, noticeOpen: false }],
  ])('%s', (_name, actions, expected) => {
    expect(actions.reduce(tempoReducer, INITIAL_TEMPO)).toMatchObject(expected);
  });
});

describe('playing', () => {
  test('peaks of a replaced preview are dropped; a window opened late takes what plays', () => {
    let s = playingReducer(NOTHING_PLAYS, { type: 'start', path: '/a.alc', name: 'A' });
    s = playingReducer(s, { type: 'start', path: '/b.alc', name: 'B' });
    expect(playingReducer(s, { type: 'peaks', path: '/a.alc', peaks: [1] }).peaks).toBeNull();
    expect(playingReducer(s, { type: 'peaks', path: '/b.alc', peaks: [1] }).peaks).toEqual([1]);
    expect(playingReducer(s, { type: 'resume', path: '/c.alc', name: 'C', peaks: null }).path).toBe('/b.alc');
    expect(playingReducer(NOTHING_PLAYS, { type: 'resume', path: '', name: 'C', peaks: null }).path).toBe(UNKNOWN_CLIP);
    expect(playingReducer(s, { type: 'stopped' })).toEqual(NOTHING_PLAYS);
  });

  test('the progress store tells its listeners of changes only', () => {
    const store = new ProgressStore();
    const seen: number[] = [];
    const off = store.subscribe((p) => seen.push(p));
    for (const p of [0.1, 0.1, 0.2]) store.set(p);
    off();
    store.set(0.3);
    expect(seen).toEqual([0.1, 0.2]);
    expect(store.get()).toBe(0.3);
  });
});

describe('favourites', () => {
  test.each([
    [[], ['/a'], ['/a']],
    [['/a'], ['/a', '/b'], ['/a', '/b']],
    [['/a', '/b', '/c'], ['/a', '/b'], ['/c']],
    [['/a'], [], ['/a']],
  ])('%j toggled with %j gives %j', (before, paths, after) => {
    expect([...toggleFavourites(new Set(before), paths)].sort()).toEqual(after);
  });
});

describe('progress pacer', () => {
  /** A clock the test moves by hand; its one interval runs at each STEP_MS passed. */
  function manualClock() {
    let now = 0;
    let tick: (() => void) | null = null;
    let due = 0;
    const clock: PacerClock = {
      now: () => now,
      every: (ms, fn) => {
        tick = fn;
        due = now + ms;
        return 1;
      },
      cancel: () => {
        tick = null;
      },
    };
    const advance = (ms: number) => {
      const end = now + ms;
      while (tick && due <= end) {
        now = due;
        due += ProgressPacer.STEP_MS;
        tick();
      }
      now = end;
    };
    return { clock, advance, running: () => tick !== null };
  }

  // Reports as [milliseconds after the previous one, progress]; then the position after `then` ms.
  test.each([
    ['a steady pace is followed between reports', [[0, 0.1], [200, 0.2], [200, 0.3]], 100, 0.35],
    ['the pace runs across the loop end', [[0, 0.8], [200, 0.9], [200, 0.0]], 100, 0.05],
    ['two reports are no pace yet', [[0, 0.1], [200, 0.2]], 100, 0.2],
    ['an unsteady pace is not followed', [[0, 0.1], [200, 0.2], [200, 0.5]], 100, 0.5],
    ['reports closer than 100 ms are no pace', [[0, 0.1], [20, 0.2], [20, 0.3]], 100, 0.3],
    ['without reports the position holds', [[0, 0.1], [200, 0.2], [200, 0.3]], 2000, 0.3 + 0.0005 * 600],
  ])('%s', (_, reports, then, expected) => {
    const store = new ProgressStore();
    const { clock, advance } = manualClock();
    const pacer = new ProgressPacer(store, clock);
    for (const [gap, p] of reports) {
      advance(gap);
      pacer.report(p);
    }
    advance(then);
    expect(store.get()).toBeCloseTo(expected, 6);
  });

  test('a report wins over the guess, and a reset stops the pace', () => {
    const store = new ProgressStore();
    const { clock, advance, running } = manualClock();
    const pacer = new ProgressPacer(store, clock);
    for (const p of [0.1, 0.2, 0.3]) {
      pacer.report(p);
      advance(200);
    }
    expect(store.get()).toBeCloseTo(0.4, 6);
    pacer.report(0.38);
    expect(store.get()).toBe(0.38);
    pacer.reset(0.5);
    expect(running()).toBe(false);
    advance(300);
    expect(store.get()).toBe(0.5);
  });
});
