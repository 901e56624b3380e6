import { NO_FILTERS } from '../../src/library/search';
import { afterEach, describe, expect, test } from 'vitest';
import { clipStatus, withFailure } from '../../src/state/clipStatus';
import { FIRST_WINDOW, openingWindowState, readWindowState } from '../../src/state/windowState';
import * as storage from '../../src/state/storage';
import {
  applyChanges,
  initUserData,
  listChanges,
  migrationChanges,
  userDataActive,
  type UserData,
  type UserDataChanges,
} from '../../src/state/userData';

/** The plug-in's store as the page reaches it: the same operations, answered asynchronously. */
function storeOf(initial: UserData) {
  const store = { data: initial, updates: [] as UserDataChanges[] };
  const bridge = {
    get: async () => store.data,
    update: async (changes: UserDataChanges) => {
      store.updates.push(changes);
      store.data = applyChanges(store.data, changes);
      return store.data;
    },
  };
  return { store, bridge };
}

function localStorageOf(entries: Record<string, string>): Storage {
  const map = new Map(Object.entries(entries));
  return {
    get length() {
      return map.size;
    },
    key: (i: number) => [...map.keys()][i] ?? null,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
    clear: () => map.clear(),
  };
}

afterEach(() => initUserData(null, null, storage.PREFIX));

describe('the store operations', () => {
  test.each([
    [{}, { set: { autoAudition: false } }, { autoAudition: false }],
    [{ recent: ['x', 'y'] }, { add: { recent: ['y', 'z'] } }, { recent: ['z', 'y', 'x'] }],
    [{ favourites: ['x', 'y'] }, { remove: { favourites: ['x'] } }, { favourites: ['y'] }],
    [{ recent: ['a', 'b', 'c'] }, { add: { recent: ['d'] }, limit: { recent: 2 } }, { recent: ['d', 'a'] }],
  ] as [UserData, UserDataChanges, UserData][])('%j with %j gives %j (as the plug-in applies them)', (data, changes, expected) =>
    expect(applyChanges(data, changes)).toEqual(expected),
  );

  test('list changes keep what another window added meanwhile', () => {
    const theirs = applyChanges({ favourites: ['a'] }, { add: { favourites: ['b'] } });
    const mine = listChanges('favourites', ['a'], ['a', 'c']);
    expect(mine).toEqual({ add: { favourites: ['c'] } });
    expect(new Set(applyChanges(theirs, mine).favourites as string[])).toEqual(new Set(['a', 'b', 'c']));
    expect(listChanges('favourites', ['a', 'c'], ['c'])).toEqual({ remove: { favourites: ['a'] } });
  });

  test('recently played ends up in the page order, capped', () => {
    const changes = listChanges('recent', ['a', 'b'], ['c', 'a', 'b'], 2);
    expect(applyChanges({ recent: ['z', 'a', 'b'] }, changes)).toEqual({ recent: ['c', 'a'] });
  });

  test('localStorage entries become changes; foreign keys, broken values and the volume (the plug-in keeps it) stay behind', () => {
    const changes = migrationChanges(
      [
        ['vokel.favourites', '["a","b"]'],
        ['vokel.autoAudition', 'false'],
        ['vokel.sorts', '{broken'],
        ['vokel.volume', '0.4'],
        ['other.key', '1'],
      ],
      'vokel.',
    );
    expect(applyChanges({}, changes!)).toEqual({ favourites: ['a', 'b'], autoAudition: false });
    expect(migrationChanges([['other', '1']], 'vokel.')).toBeNull();
  });
});

describe('storage through the store', () => {
  test('an empty store takes over localStorage once; favourites and recent then go to the store', async () => {
    const { store, bridge } = storeOf({});
    await initUserData(bridge, localStorageOf({ 'vokel.favourites': '["/a.alc"]', 'vokel.autoAudition': 'false' }), storage.PREFIX);
    expect(userDataActive()).toBe(true);
    await Promise.resolve();
    expect(store.data).toEqual({ favourites: ['/a.alc'], autoAudition: false });
    expect(storage.loadFavourites()).toEqual(new Set(['/a.alc']));
    expect(storage.loadAutoAudition()).toBe(false);

    // Another window adds a favourite to the store; this one adds its own: both stay.
    store.data = applyChanges(store.data, { add: { favourites: ['/other.alc'] } });
    storage.saveFavourites(new Set(['/a.alc', '/b.alc']));
    storage.saveRecent(storage.pushRecent(storage.loadRecent(), '/b.alc'));
    await Promise.resolve();
    expect(new Set(store.data.favourites as string[])).toEqual(new Set(['/a.alc', '/b.alc', '/other.alc']));
    expect(store.data.recent).toEqual(['/b.alc']);

    // A store that is not empty is not overwritten by localStorage.
    await initUserData(bridge, localStorageOf({ 'vokel.favourites': '["/stale.alc"]' }), storage.PREFIX);
    expect(storage.loadFavourites().has('/stale.alc')).toBe(false);
  });

  test.each<[unknown, string | null]>([
    ['Cm', 'Cm'],
    ['Fsm', 'Fsm'],
    ['F#m', null], // not a key the picker offers
    ['H', null],
    [3, null],
    [null, null],
  ])('a project key stored as %j reads as %j', async (stored, key) => {
    const { bridge } = storeOf({ projectKey: stored });
    await initUserData(bridge, null, storage.PREFIX);
    expect(storage.loadProjectKey()).toBe(key);
  });

  test('the project key goes to the store', async () => {
    const { store, bridge } = storeOf({ favourites: [] });
    await initUserData(bridge, null, storage.PREFIX);
    storage.saveProjectKey('Am');
    await Promise.resolve();
    expect(store.data.projectKey).toBe('Am');
    storage.saveProjectKey(null);
    await Promise.resolve();
    expect(store.data.projectKey).toBe(null);
  });

  test('without an answer from the plug-in the page keeps localStorage', async () => {
    await initUserData({ get: () => new Promise(() => {}), update: async () => ({}) }, null, storage.PREFIX, 10);
    expect(userDataActive()).toBe(false);
    await initUserData({ get: async () => 'nonsense', update: async () => ({}) }, null, storage.PREFIX);
    expect(userDataActive()).toBe(false);
  });
});

describe('clip status', () => {
  test.each([
    [{ alcPath: '/a', renders: {} }, new Set<string>(), 'unplayable'],
    [{ alcPath: '/a', renders: { '120': '/a_120.ogg' } }, new Set(['/a']), 'failed'],
    [{ alcPath: '/a', renders: { '120': '/a_120.ogg' } }, new Set(['/b']), undefined],
  ])('%j with failures %j is %s', (element, failed, status) => expect(clipStatus(element, failed)).toBe(status));

  test('a failure marks a clip, a new attempt clears it, unchanged sets stay the same object', () => {
    const none: ReadonlySet<string> = new Set();
    const one = withFailure(none, '/a', true);
    expect([...one]).toEqual(['/a']);
    expect(withFailure(one, '/a', true)).toBe(one);
    expect([...withFailure(one, '/a', false)]).toEqual([]);
  });
});

describe('the window state', () => {
  test.each([
    [null, FIRST_WINDOW],
    ['x', FIRST_WINDOW],
    [
      {
        view: { kind: 'pack', packId: 'P_1_0' },
        query: 'bass',
        filters: { ...NO_FILTERS, categories: ['Bass', 'Keys'], key: 'Am', compatible: true, tempoMin: 120, tempoMax: 128, halfDouble: true },
        selectedId: 'e:/a',
        scrollTop: 520,
      },
      {
        view: { kind: 'pack', packId: 'P_1_0' },
        query: 'bass',
        filters: { ...NO_FILTERS, categories: ['Bass', 'Keys'], key: 'Am', compatible: true, tempoMin: 120, tempoMax: 128, halfDouble: true },
        selectedId: 'e:/a',
        scrollTop: 520,
      },
    ],
    [
      { filters: { categories: ['Bass', 7], tempoMin: 'fast', tempoMax: -3, compatible: 'yes', device: 5 } },
      { ...FIRST_WINDOW, filters: { ...NO_FILTERS, categories: ['Bass'] } },
    ],
    [
      { view: { kind: 'pack' }, query: 5, filters: { tempo: 'fast' }, selectedId: 3, scrollTop: -4 },
      FIRST_WINDOW,
    ],
    [{ view: { kind: 'recent' } }, { ...FIRST_WINDOW, view: { kind: 'recent' } }],
  ])('%j reads as %j', (stored, state) => expect(readWindowState(stored)).toEqual(state));

  test('inside the plug-in the window opens as it was left; in a plain browser afresh', async () => {
    const { bridge } = storeOf({ window: { view: { kind: 'favourites' }, query: 'pad' } });
    await initUserData(bridge, null, storage.PREFIX);
    expect(openingWindowState()).toMatchObject({ view: { kind: 'favourites' }, query: 'pad' });
    await initUserData(null, null, storage.PREFIX);
    expect(openingWindowState()).toEqual(FIRST_WINDOW);
  });
});
