import { describe, expect, test } from 'vitest';
import {
  defaultDragKind,
  DragCache,
  dragElement,
  dragKey,
  dragKindFor,
  keyFitExtras,
  readDragFiles,
  uriListText,
  type DragFiles,
  type DragKeyParts,
} from '../../src/bridge/drag';
import type { KeyFit } from '../../src/library/music';
import type { LibraryElement } from '../../src/bridge/types';
import { NOT_PLAYING, readPlaybackState } from '../../src/state/playback';

describe('what a drag carries', () => {
  test.each([
    ['clip', {}, 'clip'],
    ['clip', { ctrlKey: true }, 'audio'],
    ['clip', { altKey: true }, 'audio'],
    ['audio', {}, 'audio'],
    ['audio', { ctrlKey: true }, 'clip'],
    ['audio', { altKey: true, ctrlKey: true }, 'clip'],
  ] as const)('setting %s with %j drags %s', (setting, held, kind) => expect(dragKindFor(setting, held)).toBe(kind));
});

describe('what a drag carries until the user chooses', () => {
  test.each([
    ['Linux', 'audio'],
    ['linux', 'audio'],
    ['Mac OSX 14.5', 'clip'],
    ['Windows 11', 'clip'],
    ['', 'clip'],
  ] as const)('on %j: %s', (os, kind) => expect(defaultDragKind(os)).toBe(kind));
});

describe('the plug-in answers', () => {
  test.each([
    [null, { files: [], uris: [], pageDrag: false, errors: [] }],
    ['x', { files: [], uris: [], pageDrag: false, errors: [] }],
    [{ files: 'a', uris: 'b' }, { files: [], uris: [], pageDrag: false, errors: [] }],
    [
      { files: ['/a b.wav', 7, '/c.alc', ''], uris: ['file:///a%20b.wav', 'x', 'file:///c.alc', 'file://'], pageDrag: true },
      { files: ['/a b.wav', '/c.alc'], uris: ['file:///a%20b.wav', 'file:///c.alc'], pageDrag: true, errors: [] },
    ],
    [{ files: ['/a', '/b'], uris: ['file:///a'], pageDrag: 1 }, { files: ['/a'], uris: ['file:///a'], pageDrag: false, errors: [] }],
    // A loop that could not be made: no files, and the reason for its clip.
    [
      { files: [], uris: [], pageDrag: true, errors: [{ alcPath: '/a.alc', reason: 'cannot read the render /a_120.ogg' }, 7, { alcPath: 3 }] },
      { files: [], uris: [], pageDrag: true, errors: [{ alcPath: '/a.alc', reason: 'cannot read the render /a_120.ogg' }, { alcPath: '', reason: '' }] },
    ],
  ])('drag files %j read as %j', (answer, expected) => expect(readDragFiles(answer)).toEqual(expected));

  test.each([
    [null, NOT_PLAYING],
    [{ playing: false, alcPath: '/a.alc' }, NOT_PLAYING],
    [
      { playing: true, progress: 0.25, alcPath: '/a.alc', name: 'A', peaks: [0.5, 'x', 1] },
      { playing: true, progress: 0.25, alcPath: '/a.alc', name: 'A', peaks: [0.5, 0, 1] },
    ],
    [
      { playing: true, progress: 7, alcPath: 3, peaks: [] },
      { playing: true, progress: 1, alcPath: '', name: '', peaks: null },
    ],
  ])('playback state %j reads as %j', (answer, expected) => expect(readPlaybackState(answer)).toEqual(expected));
});

describe('uri lists', () => {
  test('one URI a line, each ended by CR LF', () => {
    expect(uriListText(['file:///a%20b.wav', 'file:///c.alc'])).toBe('file:///a%20b.wav\r\nfile:///c.alc\r\n');
    expect(uriListText([])).toBe('');
  });
});

describe('drag keys', () => {
  const base: DragKeyParts = { kind: 'audio', paths: ['/a.alc', '/b.alc'], previewBpm: 120, hostBpm: 120, extras: { fit: '93.4 BPM 48 kHz' } };
  test.each<[string, Partial<DragKeyParts>]>([
    ['the kind', { kind: 'clip' }],
    ['the clips', { paths: ['/a.alc'] }],
    ['their order', { paths: ['/b.alc', '/a.alc'] }],
    ['the preview tempo', { previewBpm: 133 }],
    ['the host tempo', { hostBpm: 133 }],
    ['a setting added to the extras', { extras: { keepKey: true } }],
    ["another of the plug-in's fits (tempo to the hundredth, rate)", { extras: { fit: '93.2 BPM 48 kHz' } }],
    ['a path that joins two others', { paths: ['/a.alc\n/b.alc'] }],
  ])('%s names other files', (_, change) => expect(dragKey({ ...base, ...change })).not.toBe(dragKey(base)));

  const fit: KeyFit = { keepKey: true, projectKey: 'Cm' };
  test.each<[string, KeyFit]>([
    ['"Keep key" off', { ...fit, keepKey: false }],
    ['another project key', { ...fit, projectKey: 'Dm' }],
    ['no project key', { ...fit, projectKey: null }],
  ])('%s names other files', (_, other) =>
    expect(dragKey({ ...base, extras: keyFitExtras(other) })).not.toBe(dragKey({ ...base, extras: keyFitExtras(fit) })),
  );

  test('the order of the extras does not matter', () =>
    expect(dragKey({ ...base, extras: { keepKey: true, projectKey: 'Am' } })).toBe(
      dragKey({ ...base, extras: { projectKey: 'Am', keepKey: true } }),
    ));
});

describe('the elements of a drag', () => {
  const clip = (key: string | null) => ({ alcPath: '/a.alc', renders: { '120': '/a_120.ogg' }, key }) as unknown as LibraryElement;
  const whole = { alcPath: '/a.alc', renders: { '120': '/a_120.ogg' } };
  test.each<[string | null, KeyFit, object]>([
    ['Am', { keepKey: true, projectKey: 'Cm' }, { semitones: 3, key: 'Cm' }],
    ['Am', { keepKey: true, projectKey: 'A' }, { semitones: -3, key: 'F#m' }], // written for a file name
    ['Bbm', { keepKey: true, projectKey: null }, { semitones: 0, key: 'Bbm' }],
    [null, { keepKey: true, projectKey: 'Cm' }, { semitones: 0 }],
    ['Am', { keepKey: false, projectKey: 'Cm' }, { semitones: 0 }],
  ])('a clip in %j with %j carries %j', (key, fit, moved) => expect(dragElement(clip(key), fit)).toEqual({ ...whole, ...moved }));
});

describe('DragCache', () => {
  const files = (name: string): DragFiles => ({ files: [name], uris: ['file://' + name], pageDrag: true, errors: [] });
  const settle = () => new Promise((r) => setTimeout(r, 0));

  test('asks once per key, answers after the plug-in did, asks again after an empty answer', async () => {
    const cache = new DragCache();
    const key = dragKey({ kind: 'audio', paths: ['/a.alc'], previewBpm: 120, hostBpm: 120 });
    let asked = 0;
    let answer: DragFiles = { files: [], uris: [], pageDrag: true, errors: [] };
    const prepare = () => {
      asked++;
      return Promise.resolve(answer);
    };
    cache.request(key, prepare);
    cache.request(key, prepare);
    expect(asked).toBe(1);
    expect(cache.get(key)).toBeUndefined();
    await settle();
    expect(cache.get(key)?.files).toEqual([]);
    answer = files('/a.wav');
    cache.request(key, prepare);
    await settle();
    expect(asked).toBe(2);
    expect(cache.get(key)).toEqual(files('/a.wav'));
    cache.request(key, prepare);
    expect(asked).toBe(2);
    expect(cache.get(dragKey({ kind: 'clip', paths: ['/a.alc'], previewBpm: 120, hostBpm: 120 }))).toBeUndefined();
  });

  test('keeps the newest answers only, and forgets a failed request', async () => {
    const cache = new DragCache(2);
    for (const name of ['/1', '/2', '/3']) cache.request(name, () => Promise.resolve(files(name)));
    cache.request('/4', () => Promise.reject(new Error('gone')));
    await settle();
    expect(cache.get('/1')).toBeUndefined();
    expect(cache.get('/3')).toEqual(files('/3'));
    let asked = false;
    cache.request('/4', () => {
      asked = true;
      return Promise.resolve(files('/4'));
    });
    expect(asked).toBe(true);
  });

  test('tells its listeners of each answer, empty or failed ones too, until they leave', async () => {
    const cache = new DragCache();
    const heard: string[] = [];
    const off = cache.onAnswer((key) => heard.push(key));
    cache.request('/full', () => Promise.resolve(files('/full')));
    // A call a newer one superseded answers without files.
    cache.request('/superseded', () => Promise.resolve({ files: [], uris: [], pageDrag: true, errors: [] }));
    cache.request('/failed', () => Promise.reject(new Error('gone')));
    expect(cache.pending('/full')).toBe(true);
    await settle();
    expect(heard.sort()).toEqual(['/failed', '/full', '/superseded']);
    expect(cache.pending('/superseded')).toBe(false);
    off();
    cache.request('/superseded', () => Promise.resolve(files('/superseded')));
    await settle();
    expect(heard).toHaveLength(3);
    expect(cache.get('/superseded')).toEqual(files('/superseded'));
  });
});
