import { describe, expect, test } from 'vitest';
import { coverUrl, readLibrary, readPackSummary, readSettings, readSystemInfo } from '../../src/bridge/api';
import { fixtureLibrary } from '../support/fixtureLibrary.mjs';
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
    expect(readSettings(null)).toEqual({ onboardingCompleted: false, sidebarSide: 'right', theme: 'dark', language: 'en', keepKey: true, currentHostBpm: 0 });
    // "Keep key" is on unless the plug-in says it is off.
    expect([false, true, 'no', 0].map((keepKey) => readSettings({ keepKey }).keepKey)).toEqual([false, true, true, true]);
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
