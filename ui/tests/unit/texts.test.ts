import { describe, expect, test } from 'vitest';
import { coverUrl, readLibrary, readLibraryAsItComes, readPackSummary, readSettings, readSystemInfo } from '../../src/bridge/api';
import { arriving, compact } from '../support/arriving';
import { fixtureLibrary, generateLibrary } from '../support/fixtureLibrary.mjs';
import { ALL_TEXTS, pickLanguage } from '../../src/i18n';
import { pushRecent, RECENT_LIMIT } from '../../src/state/storage';

describe('texts', () => {
  test.each([
    ['de', 'de'],
    ['en', 'en'],
    ['fr', 'en'],
    ['DE', 'en'],
    ['', 'en'],
    [5, 'en'],
    [undefined, 'en'],
  ])('language %j gives %s', (value, lang) => expect(pickLanguage(value)).toBe(lang));

  test('German has every text English has, and every one is filled', () => {
    const { en, de } = ALL_TEXTS;
    expect(Object.keys(de).sort()).toEqual(Object.keys(en).sort());
    for (const t of [en, de])
      for (const [key, value] of Object.entries(t)) {
        const text = typeof value === 'function' ? value(2, 3) : JSON.stringify(value);
        expect(text.length, key).toBeGreaterThan(0);
      }
    for (const kind of ['clip', 'audio'] as const) expect(de.onboardingSteps(kind)).toHaveLength(en.onboardingSteps(kind).length);
    expect(de.shortcuts).toHaveLength(en.shortcuts.length);
  });

  test.each([
    ['en', 1, '1 clip'],
    ['en', 0, '0 clips'],
    ['de', 1, '1 Clip'],
    ['de', 12, '12 Clips'],
  ] as const)('%s clip count %i reads %j', (lang, n, text) => expect(ALL_TEXTS[lang].clipCount(n)).toBe(text));

  // Said by a screen reader for the key filter's options: "F♯m" alone reads as a symbol's name.
  test.each([
    ['Fsm', 'F sharp minor', 'fis-Moll'],
    ['Bb', 'B flat major', 'B-Dur'],
    ['Bbm', 'B flat minor', 'b-Moll'],
    ['B', 'B major', 'H-Dur'],
    ['Ebm', 'E flat minor', 'es-Moll'],
    ['Ab', 'A flat major', 'As-Dur'],
    ['Db', 'D flat major', 'Des-Dur'],
    ['Bs', 'B sharp major', 'His-Dur'],
    ['Am', 'A minor', 'a-Moll'],
    ['C', 'C major', 'C-Dur'],
    ['Xyz', 'Xyz', 'Xyz'],
  ])('the key %s is named %j and %j', (key, en, de) => expect([ALL_TEXTS.en.keyName(key), ALL_TEXTS.de.keyName(key)]).toEqual([en, de]));
});

describe('a preview moved to the project key', () => {
  test.each([
    ['Am', 'Cm', 3, 'Am → Cm, +3', 'A minor, played in C minor: 3 semitones up', 'a-Moll, gespielt in c-Moll: 3 Halbtöne höher'],
    ['Fsm', 'Cm', -6, 'F♯m → Cm, −6', 'F sharp minor, played in C minor: 6 semitones down', 'fis-Moll, gespielt in c-Moll: 6 Halbtöne tiefer'],
    ['B', 'Bb', -1, 'B → B♭, −1', 'B major, played in B flat major: 1 semitone down', 'H-Dur, gespielt in B-Dur: 1 Halbton tiefer'],
  ] as const)('%s to %s (%i) reads %j', (from, to, n, shown, en, de) => {
    expect([ALL_TEXTS.en.keyChange(from, to, n), ALL_TEXTS.de.keyChange(from, to, n)]).toEqual([shown, shown]);
    expect([ALL_TEXTS.en.keyChangeSpoken(from, to, n), ALL_TEXTS.de.keyChangeSpoken(from, to, n)]).toEqual([en, de]);
  });
});

describe('reading the answers', () => {
  test('settings missing or of the wrong type take the defaults', () => {
    expect(readSettings(null)).toEqual({
      onboardingCompleted: false,
      sidebarSide: 'right',
      theme: 'dark',
      language: 'en',
      keepKey: true,
      evenLoudness: true,
      currentHostBpm: 0,
    });
    // "Keep key" and "Even loudness" are on unless the plug-in says they are off.
    expect([false, true, 'no', 0].map((keepKey) => readSettings({ keepKey }).keepKey)).toEqual([false, true, true, true]);
    expect([false, true, 'no', 0, null].map((evenLoudness) => readSettings({ evenLoudness }).evenLoudness)).toEqual([false, true, true, true, true]);
    expect(readSettings({ onboardingCompleted: 'yes', language: 5, currentHostBpm: 132.6 })).toMatchObject({
      onboardingCompleted: false,
      language: '5',
      currentHostBpm: 133,
    });
  });

  test('system information missing keys reads as empty, an absent host version as "unknown"', () => {
    expect(readSystemInfo({ os: 'Linux' })).toEqual({ abletonVersion: 'unknown', os: 'Linux', cpu: '', pluginVersion: '', sessionId: '', hostPid: 0 });
  });

  test('the library keeps its objects (renders untouched) and repairs odd members', () => {
    const renders = { '90': '/l/a_90.ogg', '120': '/l/a_120.ogg' };
    const json = { rootPath: '/l', packs: [{ id: 'A_1_0', name: 'A', key: null, bpm: 120, elements: [{ name: 'a', key: 3, renders }] }, 7] };
    const doc = readLibrary(json);
    expect(doc.packs).toHaveLength(1);
    expect(doc.packs[0].elements[0].renders).toBe(renders);
    expect(doc.packs[0].elements[0]).toMatchObject({ key: null, category: '', bpm: 0, hasProjectFolder: false, alcPath: '' });
    expect(doc.packs[0]).toMatchObject({ genre: '', coverPath: '', version: '' });
    expect(readLibrary('nonsense')).toEqual({ rootPath: '', packs: [] });
  });

  test('a cover address escapes the whole path so the provider reads it back unchanged', () => {
    expect(coverUrl('/Lib/My Pack+1/ä.png')).toBe('api/covers/%2FLib%2FMy%20Pack%2B1%2F%C3%A4.png');
  });
});

describe('reading the library as it comes', () => {
  type Doc = { rootPath: string; packs: unknown[] };

  let seed = 7;
  const random = (lo: number, hi: number) => () => lo + ((seed = (seed * 1103515245 + 12345) % 2147483648) % (hi - lo + 1));

  test.each([
    ['the compact form', (d: Doc) => compact(d)],
    ['the layout of the library JSON', (d: Doc) => JSON.stringify(d, null, 2)],
    ['one line', (d: Doc) => JSON.stringify(d)],
    ['lines without the break before the end', (d: Doc) => compact(d).replace(/\n\]\}$/, ']}')],
  ])('%s in any cutting gives what one parse of the whole gives', async (_, form) => {
    const lib = fixtureLibrary();
    lib.rootPath = '/home/prod ü/Bibliothèque ♯ "音"';
    for (const sizes of [random(1, 5), random(1, 60), random(200, 5000), () => 1 << 30]) {
      const text = form(lib);
      expect(await readLibraryAsItComes(arriving(text, sizes))).toEqual(readLibrary(JSON.parse(text)));
    }
  });

  test('a library larger than one parse at a time, and an empty one', async () => {
    const big = generateLibrary(6000, 40);
    const read = await readLibraryAsItComes(arriving(compact(big), random(4000, 70000)));
    expect(read.packs).toHaveLength(big.packs.length);
    expect(read).toEqual(readLibrary(JSON.parse(compact(big))));
    expect(await readLibraryAsItComes(arriving(compact({ rootPath: '/m', packs: [] }), random(1, 3)))).toEqual({ rootPath: '/m', packs: [] });
  });

  test('a broken pack line or a cut end fails as the parse of the whole would', async () => {
    const text = compact(fixtureLibrary());
    const broken = text.replace('\n{', '\n{"id":,');
    expect(() => JSON.parse(broken)).toThrow();
    await expect(readLibraryAsItComes(arriving(broken, random(10, 100)))).rejects.toThrow();
    await expect(readLibraryAsItComes(arriving(text.slice(0, -2), random(10, 100)))).rejects.toThrow();
  });
});

describe('recently played', () => {
  test('newest first, no repeats, at most the limit', () => {
    let r: string[] = [];
    for (const p of ['a', 'b', 'a', 'c']) r = pushRecent(r, p);
    expect(r).toEqual(['c', 'a', 'b']);
    for (let i = 0; i < 30; i++) r = pushRecent(r, `x${i}`);
    expect(r).toHaveLength(RECENT_LIMIT);
    expect(r[0]).toBe('x29');
  });
});

describe('readPackSummary', () => {
  test("gives the packs of the plug-in's summary as the full parse gives them, counted", () => {
    const lib = fixtureLibrary();
    const summary = {
      rootPath: lib.rootPath,
      packs: lib.packs.map(({ elements, ...header }) => ({ ...header, elementCount: elements.length })),
    };
    const read = readPackSummary(JSON.parse(JSON.stringify(summary)))!;
    const full = readLibrary(JSON.parse(JSON.stringify(lib)));
    expect(read.rootPath).toBe(lib.rootPath);
    expect(read.packs.map(({ elements, elementCount, ...h }) => ({ ...h, n: elementCount, none: elements.length === 0 }))).toEqual(
      full.packs.map(({ elements, elementCount, ...h }) => ({ ...h, n: elements.length, none: true })),
    );
  });

  test.each([
    ['a negative count', -3, 0],
    ['a count that is text', '12', 0],
    ['no count', undefined, 0],
    ['a fraction', 7.9, 7],
  ])('takes %s as %s clips', (_, count, expected) => {
    const read = readPackSummary({ rootPath: '/l', packs: [{ id: 'A_1', name: 'A', elementCount: count }] })!;
    expect(read.packs[0].elementCount).toBe(expected);
  });

  test.each([['no packs array', { rootPath: '/l' }], ['not an object', 'x']])('gives null for %s', (_, json) =>
    expect(readPackSummary(json)).toBeNull(),
  );
});
