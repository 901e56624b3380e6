// Favourites, recently played and dragging a clip out to the host.
import type { Page } from 'playwright-core';
import { beforeAll, expect, test } from 'vitest';
import type { LibraryDocument, LibraryElement } from '../../src/bridge/types';
import { clearEvents, dragAsChosen, emit, libraryShown, nativeCalls, nativeCallsAnswered, payloads, played, serverLibrary, useBrowser } from '../support/browser';

const { open } = useBrowser();
let lib: LibraryDocument;
let all: { el: LibraryElement; packId: string }[];
beforeAll(async () => {
  lib = await serverLibrary();
  all = lib.packs.flatMap((p) => p.elements.map((el) => ({ el, packId: p.id })));
});

const row = (page: Page, el: LibraryElement) => page.locator(`.element-row[data-alc-path="${el.alcPath}"]`);
const shownPaths = (page: Page) =>
  page.locator('.element-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-alc-path')));

async function openPackOf(page: Page, packId: string) {
  await page.getByRole('button', { name: 'Library' }).click();
  await page.locator(`.pack-row[data-pack-id="${packId}"]`).click();
  await page.locator('.element-row').first().waitFor();
}

test('favourites are set by the star or F, listed under Favourites, and kept after a reload', async () => {
  const { page } = await open();
  await libraryShown(page);
  const [a, b] = [all[0], all[all.length - 1]];
  await openPackOf(page, a.packId);
  await row(page, a.el).locator('.row-fav[title=\"Add to favourites\"]').click();
  expect(await row(page, a.el).locator('.row-fav.is-on[title=\"Remove from favourites\"]').count()).toBe(1);
  await openPackOf(page, b.packId);
  await row(page, b.el).locator('.name').click();
  await page.keyboard.press('f');

  await page.getByRole('button', { name: 'Favourites', exact: true }).click();
  await expect.poll(() => shownPaths(page)).toEqual([a.el.alcPath, b.el.alcPath]);
  await page.reload();
  await libraryShown(page);
  await page.getByRole('button', { name: 'Favourites', exact: true }).click();
  await expect.poll(() => shownPaths(page)).toEqual([a.el.alcPath, b.el.alcPath]);

  // The search filters the favourites too.
  await page.locator('#search').fill(b.el.name);
  await expect.poll(() => shownPaths(page)).toEqual([b.el.alcPath]);
  await page.locator('#search').fill('');
  // Removing one from the list.
  await row(page, a.el).locator('.row-fav[title=\"Remove from favourites\"]').click();
  await expect.poll(() => shownPaths(page)).toEqual([b.el.alcPath]);
});

test('no favourites and nothing played yet are said plainly', async () => {
  const { page } = await open();
  await libraryShown(page);
  await page.getByRole('button', { name: 'Favourites', exact: true }).click();
  expect(await page.locator('[data-empty="favourites-empty"]').textContent()).toBe(
    'No favourites yet. Press F or the star on a clip to add it.',
  );
  await page.getByRole('button', { name: 'Recently played' }).click();
  expect(await page.locator('[data-empty="recent-empty"]').textContent()).toBe('Nothing played yet.');
});

test('recently played lists the last clips played, newest first, without repeats', async () => {
  const { page } = await open();
  await libraryShown(page);
  const [a, b] = [all[0], all[1]];
  await openPackOf(page, a.packId);
  for (const x of [a, b, a]) await row(page, x.el).locator(`.row-play[title=\"Play ${x.el.name}\"]`).click();
  await page.getByRole('button', { name: 'Recently played' }).click();
  await expect.poll(() => shownPaths(page)).toEqual([a.el.alcPath, b.el.alcPath]);
  // Each entry plays from here too, and names its pack.
  expect(await row(page, b.el).locator('.meta-pack').textContent()).toBe(lib.packs.find((p) => p.id === b.packId)!.name);
  await clearEvents(page);
  await row(page, b.el).locator(`.row-play[title=\"Play ${b.el.name}\"]`).click();
  expect(await payloads(page, 'playElement')).toEqual([played(b.el)]);
  await page.reload();
  await libraryShown(page);
  await page.getByRole('button', { name: 'Recently played' }).click();
  await expect.poll(() => shownPaths(page)).toEqual([b.el.alcPath, a.el.alcPath]);
});

// What the page's drag carried, read at the document after the row's handler filled it.
const RECORD_DRAG_DATA = `
  window.__dragData = [];
  document.addEventListener('dragstart', (e) => window.__dragData.push({
    uriList: e.dataTransfer.getData('text/uri-list'),
    text: e.dataTransfer.getData('text/plain'),
    types: [...e.dataTransfer.types],
    cancelled: e.defaultPrevented,
  }));
`;
const dragData = (page: Page) => page.evaluate(() => (window as unknown as { __dragData: unknown[] }).__dragData);

/** `waitForFiles` false: the drag starts at once, whether or not the files are ready. */
async function dragOut(page: Page, el: LibraryElement, held?: 'Control', waitForFiles = true) {
  const box = (await row(page, el).boundingBox())!;
  await page.mouse.move(box.x + 120, box.y + box.height / 2);
  if (held) await page.keyboard.down(held);
  await page.mouse.down();
  // The files are asked for at the press; the drag needs their answer at its start. (Chromium runs
  // input ahead of the timer that answers, so a busy machine could start the drag first.)
  if (waitForFiles) {
    await expect.poll(async () => (await nativeCalls(page, 'prepareDrag')).length).toBeGreaterThan(0);
    await expect.poll(() => nativeCallsAnswered(page)).toBe(true);
  }
  await page.mouse.move(box.x + 140, box.y + box.height / 2 + 10, { steps: 4 });
  await page.mouse.move(box.x + 200, box.y - 200, { steps: 4 });
  await page.mouse.up();
  if (held) await page.keyboard.up(held);
}

const uriOf = (path: string) => 'file://' + encodeURI(path);

test.each([
  ['the clip file', undefined, false, (p: string) => p],
  ['the loop as audio with Ctrl held', 'Control' as const, false, (p: string) => p.replace(/\.alc$/, ' 120 BPM.wav')],
  ['the loop as audio when the setting says so', undefined, true, (p: string) => p.replace(/\.alc$/, ' 120 BPM.wav')],
  ['the clip file with Ctrl held when the setting says audio', 'Control' as const, true, (p: string) => p],
])('a drag carries %s as a file URI and tells the plug-in when it starts and ends', async (_, held, audioSetting, fileOf) => {
  const { page } = await open({ initScript: RECORD_DRAG_DATA + dragAsChosen('clip') });
  await libraryShown(page);
  const { el, packId } = all[1];
  await openPackOf(page, packId);
  if (audioSetting) await page.getByRole('switch', { name: 'Drag audio' }).click();
  await clearEvents(page);
  await dragOut(page, el, held);
  const file = fileOf(el.alcPath);
  await expect.poll(() => payloads(page, 'startDrag')).toEqual([{ alcPath: el.alcPath, files: [file] }]);
  expect(await dragData(page)).toEqual([
    { uriList: uriOf(file) + '\r\n', text: uriOf(file) + '\r\n', types: ['text/uri-list', 'text/plain'], cancelled: false },
  ]);
  // Let go over the page itself: nothing is dropped, and the page stays.
  await expect.poll(() => payloads(page, 'dragEnded')).toEqual([{ dropEffect: 'none' }]);
  expect(await page.locator('.element-row[aria-current="true"]').getAttribute('data-alc-path')).toBe(el.alcPath);
  expect((await nativeCalls(page, 'prepareDrag')).at(-1)?.params).toEqual([
    // A clip without a key: nothing to move, and no key to name.
    { elements: [{ alcPath: el.alcPath, renders: el.renders, semitones: 0 }], as: file === el.alcPath ? 'clip' : 'audio' },
  ]);
});

test('where the plug-in starts the system drag, the page cancels its own and sends the files', async () => {
  const { page } = await open({ initScript: RECORD_DRAG_DATA + dragAsChosen('clip') + 'window.__bridge.pageDrag = false;' });
  await libraryShown(page);
  const { el, packId } = all[2];
  await openPackOf(page, packId);
  await clearEvents(page);
  await dragOut(page, el);
  await expect.poll(() => payloads(page, 'startDrag')).toEqual([{ alcPath: el.alcPath, files: [el.alcPath] }]);
  expect(await dragData(page)).toMatchObject([{ cancelled: true }]);
  expect(await payloads(page, 'dragEnded')).toEqual([]);
});

const prepared = async (page: Page) =>
  (await nativeCalls(page, 'prepareDrag')).map((c) => {
    const { elements, as } = c.params[0] as { elements: { alcPath: string }[]; as: string };
    return { paths: elements.map((e) => e.alcPath), as };
  });

test('with "Drag audio" on, a loop is asked for when the selection rests, or at once when a row is pressed', async () => {
  const { page } = await open({ initScript: dragAsChosen('audio') });
  await libraryShown(page);
  const pack = lib.packs[0];
  await openPackOf(page, pack.id);
  await clearEvents(page);

  // Through all five clips, each step shown before the next; nothing is asked for on the way.
  const askedOnTheWay = await page.evaluate(async () => {
    for (let i = 0; i < 4; i++) {
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));
      await new Promise((r) => setTimeout(r, 0));
    }
    return (window as unknown as { __bridge: { calls: { name: string }[] } }).__bridge.calls.filter((c) => c.name === 'prepareDrag').length;
  });
  const last = pack.elements[4];
  expect(await page.locator('.element-row[aria-current="true"]').getAttribute('data-alc-path')).toBe(last.alcPath);
  expect(askedOnTheWay).toBe(0);
  await expect.poll(() => prepared(page)).toEqual([{ paths: [last.alcPath], as: 'audio' }]);
  await expect.poll(() => nativeCallsAnswered(page)).toBe(true);
  expect(await prepared(page)).toHaveLength(1);

  // A press asks in the same event, before anything else runs.
  await page.evaluate(() =>
    document.addEventListener('pointerdown', () => {
      const w = window as unknown as { __askedAtPress: number; __bridge: { calls: { name: string }[] } };
      w.__askedAtPress = w.__bridge.calls.filter((c) => c.name === 'prepareDrag').length;
    }),
  );
  const box = (await row(page, pack.elements[1]).boundingBox())!;
  await page.mouse.move(box.x + 120, box.y + box.height / 2);
  await page.mouse.down();
  expect(await page.evaluate(() => (window as unknown as { __askedAtPress: number }).__askedAtPress)).toBe(2);
  await page.mouse.up();
  expect((await prepared(page))[1]).toEqual({ paths: [pack.elements[1].alcPath], as: 'audio' });
});

test('a drag started before its loop is ready says so on the row, and the next drag carries it', async () => {
  const { page } = await open({ initScript: RECORD_DRAG_DATA + dragAsChosen('audio') + 'window.__bridge.holdDrags = true;' });
  await libraryShown(page);
  const { el, packId } = all[1];
  await openPackOf(page, packId);
  await clearEvents(page);
  await dragOut(page, el, undefined, false);

  const status = row(page, el).getByRole('status');
  await expect.poll(() => status.textContent()).toBe('Preparing audio…');
  expect(await dragData(page)).toMatchObject([{ cancelled: true }]);
  expect(await payloads(page, 'startDrag')).toEqual([]);
  await page.screenshot({ path: 'test-results/drag-preparing.png' });

  await page.evaluate('window.__bridge.holdDrags = false; window.__bridge.releaseDrags()');
  await expect.poll(() => status.count()).toBe(0);
  await dragOut(page, el);
  const wav = el.alcPath.replace(/\.alc$/, ' 120 BPM.wav');
  await expect.poll(() => payloads(page, 'startDrag')).toEqual([{ alcPath: el.alcPath, files: [wav] }]);
});

test('a loop that cannot be made is not dragged: the row says why, and no other file goes instead', async () => {
  const reason = 'disk full, or the folder is not writable: /home/u/.cache/VokelPluginBeta/Prepared Loops/Pack/Loop 120 BPM.wav';
  const { page } = await open({ initScript: RECORD_DRAG_DATA + dragAsChosen('audio') + `window.__bridge.dragFailure = ${JSON.stringify(reason)};` });
  await libraryShown(page);
  const { el, packId } = all[1];
  await openPackOf(page, packId);
  await clearEvents(page);
  await dragOut(page, el, undefined, false);

  const alert = row(page, el).getByRole('alert');
  await expect.poll(() => alert.textContent()).toBe('Not dragged: ' + reason);
  expect(await dragData(page)).toMatchObject([{ cancelled: true }]);
  expect(await payloads(page, 'startDrag')).toEqual([]);
  await page.screenshot({ path: 'test-results/drag-failed.png' });

  // The next selection clears it; a failure the plug-in reports at the drag's start shows too.
  const other = all.find((x) => x.packId === packId && x.el !== el)!;
  await row(page, other.el).locator('.name').click();
  await expect.poll(() => alert.count()).toBe(0);
  await emit(page, 'dragFailed', { alcPath: el.alcPath, reason: 'the prepared loop is gone (removed from the cache)' });
  await expect.poll(() => alert.textContent()).toBe('Not dragged: the prepared loop is gone (removed from the cache)');
});

test.each([
  ['previewTempoChanged', { bpm: 133, hostPlaying: true }],
  ['bpmChanged', { bpm: 133 }],
  ['dragFitChanged', { fit: '133 BPM 48 kHz' }],
])('after "%s", a loop prepared before is not dragged: the new tempo is', async (eventId, payload) => {
  const { page } = await open({ initScript: RECORD_DRAG_DATA + dragAsChosen('audio') });
  await libraryShown(page);
  const { el, packId } = all[1];
  await openPackOf(page, packId);
  await row(page, el).locator('.name').click();
  await expect.poll(() => prepared(page)).toHaveLength(1);
  await expect.poll(() => nativeCallsAnswered(page)).toBe(true);

  await page.evaluate('window.__bridge.audioBpm = 133');
  await emit(page, eventId, payload);
  await clearEvents(page);
  await dragOut(page, el);
  const wav = el.alcPath.replace(/\.alc$/, ' 133 BPM.wav');
  await expect.poll(() => payloads(page, 'startDrag')).toEqual([{ alcPath: el.alcPath, files: [wav] }]);
});
