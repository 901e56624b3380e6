// What the plug-in tells the page beyond playback: clips that cannot play, a preview that failed
// to start, the volume parameter and preview tempo, and a library that changed (Refresh).
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, test } from 'vitest';
import type { LibraryDocument, LibraryElement } from '../../src/bridge/types';
import { clearEvents, emit, events, libraryShown, nativeCalls, payloads, serverLibrary, useBrowser } from '../support/browser';

const { open } = useBrowser();
let lib: LibraryDocument;
let pack: LibraryDocument['packs'][number];
beforeAll(async () => {
  lib = await serverLibrary();
  pack = lib.packs.find((p) => p.elements.length >= 2)!;
});

const row = (page: Page, el: LibraryElement) => page.locator(`.element-row[data-alc-path="${el.alcPath}"]`);

async function openPack(page: Page) {
  await page.locator(`.pack-row[data-pack-id="${pack.id}"]`).click();
  await page.locator('.element-row').first().waitFor();
  await clearEvents(page);
}

test('a clip without renders is marked and never auditioned; a failed preview says so on its row', async () => {
  const doc: LibraryDocument = JSON.parse(JSON.stringify(lib));
  const target = doc.packs.find((p) => p.id === pack.id)!;
  target.elements[0].renders = {};
  const { page } = await open({ library: doc });
  await openPack(page);

  const silent = row(page, target.elements[0]);
  expect(await silent.getAttribute('class')).toContain('is-unplayable');
  expect(await silent.locator('.meta-status').textContent()).toBe('No preview: this clip has no renders');
  await silent.locator('.name').click();
  await page.keyboard.press('Space');
  expect(await payloads(page, 'playElement')).toEqual([]);

  const el = target.elements[1];
  await row(page, el).locator('.row-play').click();
  expect(await payloads(page, 'playElement')).toHaveLength(1);
  await emit(page, 'playbackFailed', { alcPath: el.alcPath, reason: 'decodeFailed' });
  await expect.poll(() => row(page, el).locator('.meta-status').textContent()).toBe('The preview could not be played');
  // The stand-in plays nothing: the strip no longer claims the failed clip plays.
  await expect.poll(() => page.locator('.player.is-playing').count()).toBe(0);
  await page.screenshot({ path: 'test-results/clip-states.png' });

  // Tried again, the mark goes until the plug-in reports another failure.
  await row(page, el).locator('.row-play').click();
  expect(await row(page, el).locator('.meta-status').count()).toBe(0);
});

test('the volume slider and the tempo badge follow the plug-in', async () => {
  const { page } = await open();
  await openPack(page);
  const slider = page.getByRole('slider', { name: 'Preview volume' });
  await emit(page, 'volumeChanged', { volume: 0.3 });
  await expect.poll(() => slider.inputValue()).toBe('0.3');
  await emit(page, 'previewTempoChanged', { bpm: 133, hostPlaying: false });
  await expect.poll(() => page.locator('.player .tempo-value').textContent()).toBe('133 BPM');
  expect(await payloads(page, 'setVolume')).toEqual([]);
});

test('Refresh and "libraryChanged" show the library as it is now, keeping the view', async () => {
  let answers = 0;
  const extra = (n: number): LibraryDocument => ({
    ...lib,
    packs: [...lib.packs, { ...lib.packs[0], id: `Added ${n}_1_0`, name: `Added ${n}`, elements: [] }],
  });
  const { page } = await open({ libraryRoute: (r) => r.fulfill({ json: answers++ === 0 ? lib : extra(answers - 1) }) });
  await page.locator('.pack-row').first().waitFor();
  expect(await page.locator('.pack-row[data-pack-id="Added 1_1_0"]').count()).toBe(0);

  // Refresh asks the plug-in to scan again; its "libraryChanged" brings the new library.
  await clearEvents(page);
  await page.getByRole('button', { name: 'Rescan the packs folder' }).click();
  await expect.poll(() => payloads(page, 'refreshLibrary')).toHaveLength(1);
  await emit(page, 'libraryChanged', {});
  await page.locator('.pack-row[data-pack-id="Added 1_1_0"]').waitFor();
  await page.screenshot({ path: 'test-results/refreshed.png' });

  await openPack(page);
  await emit(page, 'libraryChanged', {});
  await expect.poll(() => answers).toBe(3);
  expect(await page.locator('.element-row').count()).toBeGreaterThan(0);
});

test('a library asked for later wins over an earlier answer that comes after it', async () => {
  // The first load's answer is held; a "libraryChanged" meanwhile asks again and is answered at
  // once with a library that has one more pack.
  const newer: LibraryDocument = { ...lib, packs: [...lib.packs, { ...lib.packs[0], id: 'Newer_1_0', name: 'Newer', elements: [] }] };
  let releaseFirst = () => {};
  const firstHeld = new Promise<void>((r) => (releaseFirst = r));
  let asked = 0;
  const { page } = await open({
    libraryRoute: async (r) => {
      const first = ++asked === 1;
      if (first) await firstHeld;
      await r.fulfill({ json: first ? lib : newer });
    },
  });
  await expect.poll(() => asked).toBe(1);
  await emit(page, 'libraryChanged', {});
  await page.locator('.pack-row[data-pack-id="Newer_1_0"]').waitFor();

  releaseFirst();
  // Both answers have been read once the page has marked the end of two responses.
  await expect
    .poll(() => page.evaluate(() => performance.getEntriesByName('vokel:library-response-end').length))
    .toBe(2);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  expect(await page.locator('.pack-row[data-pack-id="Newer_1_0"]').count()).toBe(1);
});

describe('the volume slider', () => {
  const GESTURE = ['beginVolumeGesture', 'setVolume', 'endVolumeGesture'];
  const gestureEvents = async (page: Page) =>
    (await events(page)).filter((e) => GESTURE.includes(e.eventId)).map((e) => e.eventId);
  const storedVolume = async (page: Page) =>
    (await nativeCalls(page, 'updateUserData')).filter((c) => JSON.stringify(c.params).includes('volume'));

  async function dragSlider(page: Page, from: number, to: number) {
    const box = (await page.getByRole('slider', { name: 'Preview volume' }).boundingBox())!;
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width * from, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * to, y, { steps: 6 });
    await page.mouse.up();
  }

  test('inside the plug-in: a drag is one gesture around its steps, a key step one of its own, and nothing goes to the user data', async () => {
    const { page } = await open({
      initScript: 'window.__bridge.userData = {}; window.__bridge.pluginState = { volume: 0.5, previewBpm: 120, hostPlaying: false };',
    });
    await libraryShown(page);
    const slider = page.getByRole('slider', { name: 'Preview volume' });
    await expect.poll(() => slider.inputValue()).toBe('0.5');
    await clearEvents(page);

    await dragSlider(page, 0.5, 0.9);
    await expect.poll(async () => (await gestureEvents(page)).at(-1)).toBe('endVolumeGesture');
    const drag = await gestureEvents(page);
    expect(drag[0]).toBe('beginVolumeGesture');
    expect(drag.slice(1, -1).length).toBeGreaterThan(1);
    expect(new Set(drag.slice(1, -1))).toEqual(new Set(['setVolume']));

    await clearEvents(page);
    await page.keyboard.press('ArrowLeft'); // (the drag may have ended at the top)
    await expect.poll(() => gestureEvents(page)).toEqual(GESTURE);
    expect(await payloads(page, 'setVolume')).toEqual([{ volume: Number(await slider.inputValue()) }]);
    expect(await storedVolume(page)).toEqual([]);
  });

  test('a press is never left open: the window losing the focus ends it, once', async () => {
    const { page } = await open();
    await libraryShown(page);
    const box = (await page.getByRole('slider', { name: 'Preview volume' }).boundingBox())!;
    await clearEvents(page);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await page.mouse.up();
    await expect.poll(async () => (await gestureEvents(page)).filter((e) => e !== 'setVolume')).toEqual([
      'beginVolumeGesture',
      'endVolumeGesture',
    ]);
  });

  test('in a plain browser, the volume is stored once a drag ends and shown again after a reload', async () => {
    const { page } = await open({
      plainBrowser: true,
      initScript: `window.__volumeWrites = 0;
        const setItem = Storage.prototype.setItem;
        Storage.prototype.setItem = function (k, v) { if (k === 'vokel.volume') window.__volumeWrites++; return setItem.call(this, k, v); };`,
    });
    await libraryShown(page);
    await dragSlider(page, 0.5, 0.25);
    const slider = page.getByRole('slider', { name: 'Preview volume' });
    const value = await slider.inputValue();
    await expect.poll(() => page.evaluate(() => (window as unknown as { __volumeWrites: number }).__volumeWrites)).toBe(1);
    await page.reload();
    await libraryShown(page);
    expect(await slider.inputValue()).toBe(value);
  });
});
