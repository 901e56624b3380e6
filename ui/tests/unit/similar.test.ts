// The analysis on the page's side, without a browser: reading the three answers, the similar
// view (its rows, what it says, going there and back) and the waveform cache's requests.
import { describe, expect, test } from 'vitest';
import { readAnalysisCount, readSimilar, readWaveforms, similarUrl, waveformsUrl, type Peaks } from '../../src/bridge/analysis';
import { readLibrary } from '../../src/bridge/api';
import { LibraryIndex, NO_FILTERS } from '../../src/library/search';
import { baseView, similarNote, similarOutdated, similarRows, type SimilarLoad } from '../../src/state/similar';
import { initialViewState, sortedViewOf, viewReducer, type ViewAction } from '../../src/state/viewState';
import { MAX_WAIT_MS, QUIET_MS, WaveformCache, waveformPath } from '../../src/state/waveforms';
import { fixtureAnalysis } from '../support/fixtureAnalysis.mjs';
import { fixtureLibrary } from '../support/fixtureLibrary.mjs';

const peaks64 = Array.from({ length: 64 }, (_, i) => (i * 4) % 256);

describe('reading the analysis answers', () => {
  test.each<[string, unknown, unknown]>([
    ['counts', { analysed: 12340, total: 40000 }, { analysed: 12340, total: 40000 }],
    ['fractions rounded down', { analysed: 2.7, total: 9.2 }, { analysed: 2, total: 9 }],
    ['more analysed than there are: all', { analysed: 12, total: 9 }, { analysed: 9, total: 9 }],
    ['a count missing', { analysed: 3 }, null],
    ['a negative count', { analysed: -1, total: 9 }, null],
    ['text', { analysed: '3', total: '9' }, null],
    ['not an object', 'done', null],
    ['null', null, null],
  ])('progress: %s', (_, json, expected) => expect(readAnalysisCount(json)).toEqual(expected));

  test.each<[string, unknown, unknown]>([
    [
      'an answer',
      { elements: [{ alcPath: '/a.alc', distance: 0.5 }, { alcPath: '/b.alc', distance: 1 }], analysed: 5, total: 9 },
      { elements: [{ alcPath: '/a.alc', distance: 0.5 }, { alcPath: '/b.alc', distance: 1 }], analysed: 5, total: 9 },
    ],
    [
      'odd elements left out, an odd distance as far as can be',
      { elements: [null, { alcPath: 3 }, { alcPath: '' }, { alcPath: '/c.alc', distance: 'near' }], analysed: 1, total: 1 },
      { elements: [{ alcPath: '/c.alc', distance: Infinity }], analysed: 1, total: 1 },
    ],
    ['no elements', { analysed: 2, total: 3 }, { elements: [], analysed: 2, total: 3 }],
    ['not JSON of the kind', [1, 2], { elements: [], analysed: 0, total: 0 }],
  ])('similar: %s', (_, json, expected) => expect(readSimilar(json)).toEqual(expected));

  test('waveforms: 64 peaks from 0 to 255 each, anything else left out', () => {
    const map = readWaveforms({
      waveforms: [
        { alcPath: '/ok.alc', peaks: peaks64 },
        { alcPath: '/short.alc', peaks: peaks64.slice(1) },
        { alcPath: '/loud.alc', peaks: peaks64.map((p) => p + 10) },
        { alcPath: '/text.alc', peaks: peaks64.map(String) },
        { peaks: peaks64 },
      ],
    });
    expect([...map.keys()]).toEqual(['/ok.alc']);
    expect([...map.get('/ok.alc')!]).toEqual(peaks64);
    expect(readWaveforms('nothing').size).toBe(0);
  });

  test('paths are escaped whole, so "+", "&" and spaces come back as they are', () => {
    const path = '/Music/Lib/A+B & C/x y_alc/Bass?#1.alc';
    expect(new URL(similarUrl(path), 'http://h/').searchParams.get('alcPath')).toBe(path);
    expect(new URL(similarUrl(path), 'http://h/').searchParams.get('limit')).toBe('50');
    expect(new URL(waveformsUrl([path, '/b.alc']), 'http://h/').searchParams.getAll('alcPath')).toEqual([path, '/b.alc']);
  });
});

describe('the similar view', () => {
  const doc = fixtureLibrary();
  const index = new LibraryIndex(readLibrary(structuredClone(doc)));
  const analysis = fixtureAnalysis(() => doc);
  const [bass, , , lead] = doc.packs[0].elements;
  const answerFor = (alcPath: string) => readSimilar(analysis.similar(new URLSearchParams({ alcPath })));
  const paths = (rows: ReturnType<typeof similarRows>) => rows.map((r) => (r.kind === 'element' ? r.entry.element.alcPath : r.id));

  test('rows are the answer, in its order; clips the library does not hold are left out', () => {
    const answer = answerFor(bass.alcPath);
    expect(answer.elements).toHaveLength(8);
    const withStranger = { ...answer, elements: [{ alcPath: '/elsewhere.alc', distance: 0 }, ...answer.elements] };
    expect(paths(similarRows(index, withStranger, '', NO_FILTERS))).toEqual(answer.elements.map((e) => e.alcPath));
    expect(similarRows(index, null, '', NO_FILTERS)).toEqual([]);
  });

  test.each<[string, string, Partial<typeof NO_FILTERS>]>([
    ['a word', 'bass', {}],
    ['a field', 'bpm:133', {}],
    ['a category filter', '', { categories: ['Bass', 'Synth'] }],
    ['a key filter with compatible keys', '', { key: 'Am', compatible: true }],
    ['a word and a tempo range', 'drum', { tempoMin: 110, tempoMax: 125 }],
  ])('the search and filters apply on top, the order stays: %s', (_, query, filters) => {
    const answer = answerFor(lead.alcPath);
    const f = { ...NO_FILTERS, ...filters };
    const shown = paths(similarRows(index, answer, query, f));
    // The same clips a search of the whole library keeps, in the answer's order.
    const all = paths(similarRows(index, { ...answer, elements: index.elements.map((e) => ({ alcPath: e.element.alcPath, distance: 0 })) }, query, f));
    expect(shown).toEqual(answer.elements.map((e) => e.alcPath).filter((p) => all.includes(p)));
    expect(shown.length).toBeLessThan(answer.elements.length);
  });

  const ready = (analysed: number, total: number, n = 3): SimilarLoad => ({
    state: 'ready',
    answer: { analysed, total, elements: Array.from({ length: n }, (_, i) => ({ alcPath: `/${i}.alc`, distance: i })) },
  });
  test.each<[string, SimilarLoad, boolean | undefined, string]>([
    ['waiting, the clip not analysed', { state: 'loading' }, false, 'analysing'],
    ['waiting, the clip analysed', { state: 'loading' }, true, 'finding'],
    ['waiting, not known', { state: 'loading' }, undefined, 'finding'],
    ['no answer', { state: 'error' }, undefined, 'error'],
    ['an empty answer', ready(3, 9, 0), true, 'none'],
    ['an answer from part of the library', ready(3, 9), true, 'partial'],
    ['an answer from all of it', ready(9, 9), true, 'complete'],
  ])('it says: %s', (_, load, analysed, note) => expect(similarNote(load, analysed)).toBe(note));

  test.each<[string, SimilarLoad, { analysed: number; total: number } | null, boolean]>([
    ['a partial answer once the analysis has ended', ready(3, 9), { analysed: 9, total: 9 }, true],
    ['a partial answer while it runs', ready(3, 9), { analysed: 5, total: 9 }, false],
    ['a complete answer', ready(9, 9), { analysed: 9, total: 9 }, false],
    ['the analysis unknown', ready(3, 9), null, false],
    ['still waiting', { state: 'loading' }, { analysed: 9, total: 9 }, false],
  ])('it is asked for again: %s → %s', (_, load, progress, again) => expect(similarOutdated(load, progress)).toBe(again));

  const run = (actions: ViewAction[]) => actions.reduce(viewReducer, initialViewState());
  test('opened from a pack and left again: the pack, with the clip selected; search and filters stay', () => {
    const s = run([
      { type: 'openPack', packId: 'P1' },
      { type: 'query', query: 'bass' },
      { type: 'similar', alcPath: '/a.alc' },
    ]);
    expect(s.view).toEqual({ kind: 'similar', alcPath: '/a.alc', from: { kind: 'pack', packId: 'P1' } });
    expect([s.query, s.selectedId, sortedViewOf(s.view)]).toEqual(['bass', null, null]);
    const back = viewReducer(s, { type: 'back' });
    expect([back.view, back.selectedId, back.query]).toEqual([{ kind: 'pack', packId: 'P1' }, 'e:/a.alc', 'bass']);
    // Back outside a similar view changes nothing.
    expect(viewReducer(back, { type: 'back' })).toBe(back);
  });

  test('a similar view opened from another goes back one step at a time; its base is the first view', () => {
    const s = run([
      { type: 'navigate', section: 'favourites' },
      { type: 'similar', alcPath: '/a.alc' },
      { type: 'similar', alcPath: '/b.alc' },
    ]);
    expect(baseView(s.view)).toEqual({ kind: 'favourites' });
    const once = viewReducer(s, { type: 'back' });
    expect([once.view, once.selectedId]).toEqual([{ kind: 'similar', alcPath: '/a.alc', from: { kind: 'favourites' } }, 'e:/b.alc']);
    expect(viewReducer(once, { type: 'back' }).view).toEqual({ kind: 'favourites' });
    // A section from the sidebar leaves it altogether.
    expect(viewReducer(s, { type: 'navigate', section: 'recent' }).view).toEqual({ kind: 'recent' });
  });
});

describe('the rows\' waveforms', () => {
  /** A timer run by hand, and a fetcher answering what the test says. */
  function harness(analysed: (path: string) => boolean = () => true) {
    let now = 0;
    const timers = new Map<number, { at: number; fn: () => void }>();
    let next = 1;
    const asked: string[][] = [];
    let fail = false;
    const cache = new WaveformCache(
      async (paths) => {
        asked.push(paths);
        if (fail) throw new Error('offline');
        return new Map(paths.filter(analysed).map((p) => [p, Uint8Array.from(peaks64)]));
      },
      {
        set: (fn, ms) => {
          timers.set(next, { at: now + ms, fn });
          return next++;
        },
        clear: (id) => timers.delete(id as number),
      },
    );
    const advance = async (ms: number) => {
      const until = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = until;
      await new Promise((r) => setTimeout(r, 0));
    };
    return { cache, asked, advance, failNext: () => (fail = true) };
  }

  test('rows shown together are asked for in one request once the list is quiet, each clip once', async () => {
    const { cache, asked, advance } = harness();
    const changed: string[] = [];
    for (const p of ['/a', '/b', '/c']) cache.watch(p, () => changed.push(p));
    await advance(QUIET_MS - 1);
    expect(asked).toEqual([]);
    await advance(1);
    expect(asked).toEqual([['/a', '/b', '/c']]);
    expect(changed).toEqual(['/a', '/b', '/c']);
    expect(cache.get('/a')).toBeInstanceOf(Uint8Array);
    // Shown again later: known, not asked for again.
    cache.watch('/a', () => {})();
    await advance(MAX_WAIT_MS);
    expect(asked).toHaveLength(1);
  });

  test('rows scrolled past before the list is quiet are never asked for; a long scroll still fills in', async () => {
    const { cache, asked, advance } = harness();
    // A row every 20 ms, each gone 20 ms later: the list is never quiet for 60 ms.
    for (let i = 0; i < 20; i++) {
      const stop = cache.watch(`/${i}`, () => {});
      await advance(20);
      stop();
    }
    const last = cache.watch('/last', () => {});
    await advance(MAX_WAIT_MS);
    last();
    // One request at the deadline (the rows then on screen), one for the row where the scroll stopped.
    expect(asked.length).toBeLessThanOrEqual(3);
    expect(asked.flat().length).toBeLessThanOrEqual(3);
    expect(asked.flat()).toContain('/last');
  });

  test(`more than a request may name are asked for in requests of at most 200`, async () => {
    const { cache, asked, advance } = harness();
    for (let i = 0; i < 450; i++) cache.watch(`/${i}`, () => {});
    await advance(QUIET_MS);
    expect(asked.map((a) => a.length)).toEqual([200, 200, 50]);
  });

  test('a clip not analysed yet is asked for again only when more are analysed, and only while shown', async () => {
    const done = new Set(['/a']);
    const { cache, asked, advance } = harness((p) => done.has(p));
    const stopB = cache.watch('/b', () => {});
    cache.watch('/c', () => {});
    cache.watch('/a', () => {});
    await advance(QUIET_MS);
    expect([cache.get('/a') instanceof Uint8Array, cache.get('/b'), cache.get('/c')]).toEqual([true, null, null]);
    stopB();
    done.add('/b').add('/c');
    cache.analysisAdvanced();
    await advance(QUIET_MS);
    expect(asked).toEqual([['/b', '/c', '/a'], ['/c']]);
    expect(cache.get('/c')).toBeInstanceOf(Uint8Array);
    expect(cache.get('/b')).toBeUndefined();
  });

  test('a failed request counts as not analysed: no request after request', async () => {
    const { cache, asked, advance, failNext } = harness();
    failNext();
    cache.watch('/a', () => {});
    await advance(QUIET_MS);
    cache.watch('/a', () => {});
    await advance(MAX_WAIT_MS * 4);
    expect(asked).toEqual([['/a']]);
    expect(cache.get('/a')).toBeNull();
  });

  test('another library drops what was known, and answers to the old one', async () => {
    const { cache, asked, advance } = harness();
    cache.watch('/a', () => {});
    await advance(QUIET_MS);
    cache.clear();
    expect(cache.get('/a')).toBeUndefined();
    await advance(QUIET_MS);
    expect(asked).toEqual([['/a'], ['/a']]);
  });

  test('the path is made once per waveform: mirrored bars, the quietest still seen', () => {
    const peaks: Peaks = Uint8Array.from([0, 255, 128]);
    const d = waveformPath(peaks);
    expect(d).toBe('M0.5 7.6V8.4M1.5 0.0V16.0M2.5 4.0V12.0');
    expect(waveformPath(peaks)).toBe(d);
  });
});

describe('the test stand-in answers the analysis routes as the plug-in does', () => {
  const doc = fixtureLibrary();
  const analysis = fixtureAnalysis(() => doc, (_, i) => i !== 2);
  const clips = doc.packs.flatMap((p) => p.elements);
  const query = clips[0].alcPath;
  const ask = (params: Record<string, string>) => analysis.similar(new URLSearchParams(params));

  test.each<[string, Record<string, string>, number]>([
    ['the default limit: every analysed clip but the one asked about', { alcPath: query }, 7],
    ['a limit', { alcPath: query, limit: '3' }, 3],
    ['the largest limit', { alcPath: query, limit: '1000' }, 7],
    ['a limit too large', { alcPath: query, limit: '1001' }, 0],
    ['no limit at all', { alcPath: query, limit: '0' }, 0],
    ['a limit that is no number', { alcPath: query, limit: 'ten' }, 0],
    ['an unknown clip', { alcPath: '/elsewhere/x.alc' }, 0],
    ['no clip', {}, 0],
  ])('similar: %s', (_, params, n) => {
    const answer = ask(params);
    expect(answer.elements).toHaveLength(n);
    expect([answer.analysed, answer.total]).toEqual([8, 9]);
    expect(answer.elements.map((e) => e.alcPath)).not.toContain(query);
    expect(answer.elements.map((e) => e.alcPath)).not.toContain(clips[2].alcPath);
    const distances = answer.elements.map((e) => e.distance);
    expect(distances).toEqual([...distances].sort((a, b) => a - b));
  });

  test('waveforms: those analysed, at most 200 a request', () => {
    const params = new URLSearchParams();
    for (const c of clips) params.append('alcPath', c.alcPath);
    params.append('alcPath', '/elsewhere/x.alc');
    expect(analysis.waveforms(params).waveforms.map((w) => w.alcPath)).toEqual(clips.filter((_, i) => i !== 2).map((c) => c.alcPath));
    const many = new URLSearchParams();
    for (let i = 0; i < 250; i++) many.append('alcPath', clips[i % 2].alcPath);
    expect(analysis.waveforms(many).waveforms).toHaveLength(200);
    expect(readWaveforms(analysis.waveforms(params)).size).toBe(8);
  });
});
