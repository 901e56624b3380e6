// The library's analysis on the page: each row's waveform (asked for as rows come into view, each
// clip once), clips not analysed yet, the analysis's progress, the similar sounds of a clip (from
// its row's button and the S key, with the search and filters on top, and back again) and the
// "Even loudness" switch. Screenshots of each state go to test-results/.
import type { Page } from 'playwright-core';
import { beforeAll, expect, test } from 'vitest';
import { readLibrary } from '../../src/bridge/api';
import type { LibraryDocument } from '../../src/bridge/types';
import { clipTitle } from '../../src/library/clipName';
import { LibraryIndex, NO_FILTERS } from '../../src/library/search';
import { readSimilar } from '../../src/bridge/analysis';
import { similarRows } from '../../src/state/similar';
import { seriousViolations } from '../support/axe';
import { routeAnalysis } from '../support/analysisRoutes';
import { clearEvents, emit, libraryShown, payloads, played, serverLibrary, useBrowser } from '../support/browser';
import { fixtureAnalysis } from '../support/fixtureAnalysis.mjs';
import { generateLibrary } from '../support/fixtureLibrary.mjs';

const { open } = useBrowser();
let lib: LibraryDocument;
let index: LibraryIndex;
beforeAll(async () => {
  lib = await serverLibrary();
  index = new LibraryIndex(readLibrary(structuredClone(lib)));
});

const shot = (page: Page, name: string) => page.screenshot({ path: `test-results/similar-${name}.png` });
const rowPaths = (page: Page) => page.locator('.element-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-alc-path')));
const selectedPath = (page: Page) => page.locator('.element-row[aria-current="true"]').getAttribute('data-alc-path');
/** Per row on screen: its clip, and whether it shows a waveform, the not-analysed mark or nothing. */
const waveStates = (page: Page) =>
  page.locator('.element-row').evaluateAll((rows) =>
    rows.map((r) => {
      const wave = r.querySelector('.row-wave');
      const shown = wave?.classList.contains('is-unanalysed') ? (getComputedStyle(wave).backgroundImage !== 'none' ? 'mark' : 'hidden mark') : null;
      return [r.getAttribute('data-alc-path'), wave?.tagName === 'svg' && wave.querySelector('path')?.getAttribute('d') ? 'waveform' : shown ?? 'nothing'];
    }),
  );

/** The fixture library's similar sounds of a clip, as the stand-in answers them. */
const expectedSimilar = (alcPath: string, query = '', filters = NO_FILTERS) =>
  similarRows(index, readSimilar(fixtureAnalysis(() => lib).similar(new URLSearchParams({ alcPath }))), query, filters).map((r) =>
    r.kind === 'element' ? r.entry.element.alcPath : r.id,
  );

/** Until every row on screen shows what the analysis has for it. */
const wavesShown = (page: Page) => expect.poll(async () => (await waveStates(page)).filter(([, s]) => s === 'nothing')).toEqual([]);

async function intoPack(page: Page, packIndex = 0) {
  await libraryShown(page);
  await page.locator('.pack-row').nth(packIndex).click();
  await page.locator('.element-row').first().waitFor();
}

test('rows show their waveform; while the analysis runs, its progress and a mark on clips not analysed yet, until it ends', async () => {
  const big = generateLibrary(2000);
  let routes!: Awaited<ReturnType<typeof routeAnalysis>>;
  const { page } = await open({
    library: big,
    beforeOpen: async (p) => {
      routes = await routeAnalysis(p, () => big);
      routes.analysed = (_, ordinal) => ordinal % 4 !== 1;
    },
  });
  await intoPack(page);
  await expect.poll(() => page.locator('.analysis-status').textContent()).toBe('Analysing 1,500 of 2,000');
  const expectedStates = async () =>
    (await rowPaths(page)).map((p) => [p, big.packs[0].elements.findIndex((e) => e.alcPath === p) % 4 === 1 ? 'mark' : 'waveform']);
  await expect.poll(async () => JSON.stringify(await waveStates(page))).toBe(JSON.stringify(await expectedStates()));
  await page.waitForFunction(() => document.fonts.status === 'loaded');
  await shot(page, 'analysing');

  // The analysis ends: the status goes, and the clips done since show their waveform.
  routes.analysed = () => true;
  await emit(page, 'analysisProgress', { analysed: 2000, total: 2000 });
  await page.locator('.analysis-status').waitFor({ state: 'detached' });
  await expect.poll(async () => (await waveStates(page)).filter(([, s]) => s !== 'waveform')).toEqual([]);
  await shot(page, 'analysed');
  // An odd event changes nothing.
  await emit(page, 'analysisProgress', { analysed: 'many' });
  await emit(page, 'analysisProgress', null);
  expect(await page.locator('.analysis-status').count()).toBe(0);
});

test('scrolling through 2,000 clips asks for each waveform once, in batches of at most 200, for rows that came into view', async () => {
  const big = generateLibrary(2000);
  let routes!: Awaited<ReturnType<typeof routeAnalysis>>;
  const { page } = await open({ library: big, beforeOpen: async (p) => (routes = await routeAnalysis(p, () => big)) });
  await libraryShown(page);
  await page.locator('#search').fill('pack');
  await page.locator('.section-head').first().waitFor();
  // A scroll of one screen a frame to the end.
  const steps = await page.evaluate(async () => {
    const list = document.querySelector('.vlist')!;
    let n = 0;
    for (let y = 0; y <= list.scrollHeight; y += list.clientHeight, n++) {
      list.scrollTop = y;
      await new Promise((r) => requestAnimationFrame(r));
    }
    return n;
  });
  // The rows where the scroll stopped get theirs.
  await expect.poll(async () => (await waveStates(page)).filter(([, s]) => s !== 'waveform')).toEqual([]);
  const asked = routes.waveformRequests.flat();
  const seen = `${routes.waveformRequests.length} requests for ${asked.length} clips over ${steps} scroll steps`;
  expect(new Set(asked).size, seen).toBe(asked.length);
  expect(Math.max(...routes.waveformRequests.map((r) => r.length)), seen).toBeLessThanOrEqual(200);
  expect(routes.waveformRequests.length, seen).toBeLessThan(steps);
  expect(asked.length, seen).toBeLessThan(2000);
  console.log(`waveforms while scrolling: ${seen}`);
});

test('similar sounds: the row button and S open them nearest first, the search and filters apply on top, back returns', async () => {
  const { page } = await open();
  await intoPack(page);
  const [sub, , , lead] = lib.packs[0].elements;
  await clearEvents(page);

  // The row's button, named with the clip's title, shown on the row under the pointer.
  await page.locator(`.element-row[data-alc-path="${sub.alcPath}"]`).hover();
  await page.getByRole('button', { name: `Similar sounds to ${clipTitle(sub)}` }).click();
  await expect.poll(() => rowPaths(page)).toEqual(expectedSimilar(sub.alcPath));
  expect(await page.locator('.similar-header h1').textContent()).toBe(`Like ${clipTitle(sub)}`);
  expect(await page.locator('.similar-line').textContent()).toBe('8 nearest first');
  // Opening the view plays nothing; the rows audition as anywhere.
  expect(await payloads(page, 'playElement')).toEqual([]);
  const second = lib.packs.flatMap((p) => p.elements).find((e) => e.alcPath === expectedSimilar(sub.alcPath)[1])!;
  await page.locator(`.element-row[data-alc-path="${second.alcPath}"] .name`).click();
  expect(await payloads(page, 'playElement')).toEqual([played(second)]);
  await page.waitForFunction(() => document.fonts.status === 'loaded');
  await wavesShown(page);
  await shot(page, 'list');
  expect(await seriousViolations(page)).toEqual([]);

  // The search and the filters narrow the list; its order stays.
  await page.locator('#search').fill('drum');
  await expect.poll(() => rowPaths(page)).toEqual(expectedSimilar(sub.alcPath, 'drum'));
  await wavesShown(page);
  expect(await page.locator('.similar-line').textContent()).toBe(`${expectedSimilar(sub.alcPath, 'drum').length} of the 8 nearest`);
  await shot(page, 'searched');
  await page.locator('#search').fill('zzz');
  await page.locator('[data-empty="no-results"]').waitFor();
  await page.locator('#search').fill('');

  // Back with the button: the pack, the clip selected.
  await page.locator('.similar-header .back-button').click();
  await page.locator('.pack-header').waitFor();
  expect(await selectedPath(page)).toBe(sub.alcPath);

  // S on the selected clip, S again on the first of its similar sounds, then back step by step.
  await page.locator('.vlist').focus();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  expect(await selectedPath(page)).toBe(lead.alcPath);
  await page.keyboard.press('s');
  await expect.poll(() => rowPaths(page)).toEqual(expectedSimilar(lead.alcPath));
  const first = expectedSimilar(lead.alcPath)[0];
  await page.keyboard.press('S');
  await expect.poll(() => rowPaths(page)).toEqual(expectedSimilar(first));
  await page.keyboard.press('ArrowLeft');
  await expect.poll(() => rowPaths(page)).toEqual(expectedSimilar(lead.alcPath));
  expect(await selectedPath(page)).toBe(first);
  await page.keyboard.press('Backspace');
  await page.locator('.pack-header').waitFor();
  expect(await selectedPath(page)).toBe(lead.alcPath);

  // The keys overlay names S.
  await page.keyboard.press('?');
  expect(await page.locator('#shortcuts-help').textContent()).toContain('Similar sounds');
});

test('the similar view says when its clip is not analysed yet, and from how much of the library its answer is', async () => {
  let routes!: Awaited<ReturnType<typeof routeAnalysis>>;
  const { page } = await open({
    settings: { theme: 'light' },
    beforeOpen: async (p) => {
      routes = await routeAnalysis(p, () => lib);
      routes.analysed = (_, ordinal) => ordinal % 3 !== 0;
    },
  });
  await intoPack(page);
  const sub = lib.packs[0].elements[0]; // ordinal 0: not analysed
  await expect.poll(() => page.locator(`.element-row[data-alc-path="${sub.alcPath}"] .row-wave.is-unanalysed`).count()).toBe(1);

  // The answer waits while the plug-in analyses the clip.
  routes.hold = true;
  await page.locator('.vlist').focus();
  await page.keyboard.press('s');
  await expect.poll(() => page.locator('[data-empty="loading"]').textContent()).toBe('Not analysed yet: analysing this clip first…');
  await page.waitForFunction(() => document.fonts.status === 'loaded');
  await shot(page, 'waiting');

  routes.hold = false;
  routes.release();
  const partial = readSimilar(fixtureAnalysis(() => lib, (_, i) => i % 3 !== 0).similar(new URLSearchParams({ alcPath: sub.alcPath })));
  await expect.poll(() => rowPaths(page)).toEqual(partial.elements.map((e) => e.alcPath));
  expect(await page.locator('.similar-partial').textContent()).toBe('Of the 6 of 9 clips analysed so far');
  await wavesShown(page);
  await shot(page, 'partial');

  // Once the analysis has ended the list is asked for again, from the whole library.
  routes.analysed = () => true;
  await emit(page, 'analysisProgress', { analysed: 9, total: 9 });
  await expect.poll(() => rowPaths(page)).toEqual(expectedSimilar(sub.alcPath));
  expect(routes.similarRequests).toEqual([sub.alcPath, sub.alcPath]);
  expect(await page.locator('.similar-partial').count()).toBe(0);
  expect(await seriousViolations(page)).toEqual([]);
});

test('a similar answer that holds nothing, or none at all, says so; the way back stays', async () => {
  for (const [status, json, kind] of [
    [200, { elements: [], analysed: 0, total: 9 }, 'similar-none'],
    [500, {}, 'similar-error'],
  ] as const) {
    const { page } = await open({
      beforeOpen: (p) => p.route((u) => u.pathname.endsWith('/api/similar.json'), (r) => r.fulfill({ status, json })),
    });
    await intoPack(page);
    await page.locator('.vlist').focus();
    await page.keyboard.press('s');
    await page.locator(`[data-empty="${kind}"]`).waitFor();
    await shot(page, kind);
    await page.keyboard.press('ArrowLeft');
    await page.locator('.pack-header').waitFor();
  }
});

test.each<[string, Record<string, unknown>, boolean]>([
  ['missing from the settings: on', {}, true],
  ['on in the settings', { evenLoudness: true }, true],
  ['off in the settings', { evenLoudness: false }, false],
])('"Even loudness" %s; the switch sends setEvenLoudness and follows other windows', async (_, settings, on) => {
  const { page } = await open({ settings });
  await libraryShown(page);
  const toggle = page.getByRole('switch', { name: 'Even loudness' });
  expect(await toggle.getAttribute('aria-checked')).toBe(String(on));
  await clearEvents(page);
  await toggle.click();
  expect(await toggle.getAttribute('aria-checked')).toBe(String(!on));
  expect(await payloads(page, 'setEvenLoudness')).toEqual([{ evenLoudness: !on }]);
  // Changed in another instance's window.
  await emit(page, 'globalSettingsChanged', { onboardingCompleted: true, keepKey: true, evenLoudness: on });
  await expect.poll(() => toggle.getAttribute('aria-checked')).toBe(String(on));
  if (on) await shot(page, 'even-loudness');
});

test('German: the progress, the similar view and the switch', async () => {
  const big = generateLibrary(2000);
  const { page } = await open({
    library: big,
    settings: { language: 'de' },
    beforeOpen: async (p) => ((await routeAnalysis(p, () => big)).analysed = (_, i) => i < 1234),
  });
  await intoPack(page, 2);
  await expect.poll(() => page.locator('.analysis-status').textContent()).toBe('Analysiert 1.234 von 2.000');
  await page.locator('.vlist').focus();
  await page.keyboard.press('s');
  await page.locator('.similar-partial').waitFor();
  expect(await page.locator('.similar-partial').textContent()).toBe('Aus 1.234 von 2.000 bisher analysierten Clips');
  expect(await page.getByRole('switch', { name: 'Gleich laut' }).getAttribute('aria-checked')).toBe('true');
  await page.waitForFunction(() => document.fonts.status === 'loaded');
  await wavesShown(page);
  await shot(page, 'german');
});
