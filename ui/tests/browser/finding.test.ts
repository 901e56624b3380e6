// Finding the right clip: the search language, the musical filters, sorting per view, the offer
// to search the whole library from a pack, several clips picked and dragged at once, the keys
// overlay, jumping to the playing clip, and what counts as played. Screenshots of the new states
// go to test-results/.
import type { Page } from 'playwright-core';
import { expect, test } from 'vitest';
import { clearEvents, dragAsChosen, emit, libraryShown, nativeCalls, payloads, useBrowser } from '../support/browser';
import { fixtureLibrary } from '../support/fixtureLibrary.mjs';

const { open } = useBrowser();
const lib = fixtureLibrary();
const [afterglow, basement] = lib.packs;
const openFixture = (o: Parameters<typeof open>[0] = {}) => open({ library: lib, ...o });

const shownClips = (page: Page) =>
  page.locator('.element-row .name').evaluateAll((els) => els.map((e) => e.getAttribute('title') ?? ''));
const selectedClip = (page: Page) => page.locator('.element-row[aria-current="true"] .name').getAttribute('title');
const search = (page: Page, text: string) => page.locator('#search').fill(text);

/** Presses Tab until the element with `id` has the focus (the order is the page's own). */
async function tabTo(page: Page, id: string) {
  for (let i = 0; i < 30; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate((want) => document.activeElement?.id === want, id)) return;
  }
  throw new Error(`Tab never reached #${id}`);
}

test.each([
  // query typed in the search box, clips shown
  ['bass -reese', ['Bass_Sub_Am_120_Operator']],
  ['"riser long"', ['FX_Riser_Long_133_Simpler']],
  ['bpm:130-140 cat:bass', ['Bass_Reese_Fsm_133_Operator']],
  ['key:f#m device:sampler', ['Live_Instrument_Guitar_Fsm_133_Sampler']],
  ['pack:afterglow cat:vox', ['Vox_Chöre_Am_120_Simpler']],
  ['am', ['Bass_Sub_Am_120_Operator', 'Synth_Lead_Bright_Am_120_Wavetable', 'Vox_Chöre_Am_120_Simpler']],
])('the search %j shows %j', async (query, clips) => {
  const { page } = await openFixture();
  await libraryShown(page);
  await search(page, query);
  await expect.poll(() => shownClips(page)).toEqual(clips);
});

test.each<[string, (page: Page) => Promise<void>, string[]]>([
  [
    'two categories',
    async (page) => {
      await page.locator('#filter-categories summary').click();
      await page.locator('input[name="category"][value="Kick"]').check();
      await page.locator('input[name="category"][value="Vox"]').check();
    },
    ['Kick_Punchy_Drum_Rack', 'Vox_Chöre_Am_120_Simpler'],
  ],
  [
    'a key with its compatible keys (C takes A minor)',
    async (page) => {
      await page.locator('#filter-key').selectOption('C');
      await page.locator('#key-compatible').check();
    },
    ['Bass_Sub_Am_120_Operator', 'Synth_Lead_Bright_Am_120_Wavetable', 'Vox_Chöre_Am_120_Simpler'],
  ],
  [
    'a key, keeping the clips without one',
    async (page) => {
      await page.locator('#filter-key').selectOption('Fsm');
      await page.locator('#key-keyless').check();
      await search(page, 'pack:basement');
    },
    basement.elements.map((e) => e.name),
  ],
  [
    'a tempo range at half time',
    async (page) => {
      await page.locator('#tempo-min').fill('66');
      await page.locator('#tempo-max').fill('67');
      await page.locator('#tempo-half-double').check();
    },
    basement.elements.map((e) => e.name),
  ],
  ['the host tempo', async (page) => page.locator('#tempo-host').click(), afterglow.elements.map((e) => e.name)],
  ['a device', async (page) => void (await page.locator('#filter-device').selectOption('Simpler')), ['Vox_Chöre_Am_120_Simpler', 'FX_Riser_Long_133_Simpler']],
])('the filter for %s', async (_name, set, clips) => {
  const { page } = await openFixture();
  await libraryShown(page);
  await set(page);
  await expect.poll(() => shownClips(page)).toEqual(clips);
});

test('each view keeps its sort, also after the window is opened again', async () => {
  const { page } = await openFixture();
  await libraryShown(page);
  await page.locator(`.pack-row[data-pack-id="${afterglow.id}"]`).click();
  await page.locator('#sort').selectOption('name');
  const byName = ['Vox_Chöre_Am_120_Simpler', 'Drums_Full_Groove_120_Drum_Rack', 'Synth_Lead_Bright_Am_120_Wavetable', 'Kick_Punchy_Drum_Rack', 'Bass_Sub_Am_120_Operator'];
  await expect.poll(() => shownClips(page)).toEqual(byName);
  await page.getByRole('button', { name: 'Back to packs' }).click();
  expect(await page.locator('#sort').inputValue()).toBe('library');
  await page.reload();
  await page.locator(`.pack-row[data-pack-id="${afterglow.id}"]`).click();
  await expect.poll(() => shownClips(page)).toEqual(byName);
  await page.screenshot({ path: 'test-results/finding-sorted-by-name.png' });
});

test('a search in a pack that finds nothing there offers the whole library', async () => {
  const { page } = await openFixture();
  await libraryShown(page);
  await page.locator(`.pack-row[data-pack-id="${afterglow.id}"]`).click();
  await search(page, 'basement');
  const offer = page.locator('#search-everywhere');
  await expect.poll(() => offer.textContent()).toBe('Show the 5 matches in the whole library');
  await page.screenshot({ path: 'test-results/finding-search-everywhere.png' });
  await offer.click();
  await expect.poll(() => page.locator('.pack-row .name').allTextContents()).toEqual(['Basement']);
  expect(await shownClips(page)).toEqual(basement.elements.map((e) => e.name));
});

test('by keys alone: filter, sort, pick three clips, favour them; then drag all three', async () => {
  const { page } = await openFixture({ initScript: dragAsChosen('clip') });
  await libraryShown(page);
  await page.getByRole('switch', { name: 'Auto-audition' }).click();
  await page.keyboard.press('/');
  await page.keyboard.type('cat:bass cat:synth cat:vox');
  await tabTo(page, 'sort');
  await page.keyboard.press('ArrowDown'); // Library → Name
  expect(await page.locator('#sort').inputValue()).toBe('name');
  await page.keyboard.press('Escape');
  await expect.poll(() => shownClips(page)).toEqual([
    'Vox_Chöre_Am_120_Simpler', 'Synth_Lead_Bright_Am_120_Wavetable', 'Bass_Reese_Fsm_133_Operator', 'Bass_Sub_Am_120_Operator',
  ]);
  // From the last clip up: Shift+↑ twice picks it and the two above.
  await page.keyboard.press('End');
  await page.keyboard.press('Shift+ArrowUp');
  await page.keyboard.press('Shift+ArrowUp');
  expect(await page.locator('.picked-count').textContent()).toBe('3 clips picked');
  expect(await selectedClip(page)).toBe('Synth_Lead_Bright_Am_120_Wavetable');
  await page.keyboard.press('f');
  expect(await page.locator('.row-fav.is-on').count()).toBe(3);
  await page.screenshot({ path: 'test-results/finding-picked.png' });

  // The files of all three are asked for once they are picked; the drag carries them in list
  // order.
  const box = (await page.locator('.element-row.is-picked').nth(1).boundingBox())!;
  await page.mouse.move(box.x + 120, box.y + box.height / 2);
  await page.mouse.down();
  await expect
    .poll(async () => (await nativeCalls(page, 'prepareDrag')).some((c) => (c.params[0] as { elements: unknown[] }).elements.length === 3))
    .toBe(true);
  await page.mouse.move(box.x + 140, box.y + box.height / 2 + 10, { steps: 4 });
  await page.mouse.move(box.x + 200, box.y - 200, { steps: 4 });
  await page.mouse.up();
  const picked = [afterglow.elements[3], basement.elements[0], afterglow.elements[0]].map((e) => e.alcPath);
  await expect.poll(() => payloads(page, 'startDrag')).toEqual([{ alcPath: picked[1], files: picked }]);
});

test('Shift and Ctrl clicks pick a range and one more clip; the star favours all picked', async () => {
  const { page } = await openFixture();
  await libraryShown(page);
  await page.getByRole('switch', { name: 'Auto-audition' }).click();
  await page.locator(`.pack-row[data-pack-id="${afterglow.id}"]`).click();
  const rows = page.locator('.element-row');
  await rows.nth(0).locator('.name').click();
  await rows.nth(2).locator('.name').click({ modifiers: ['Shift'] });
  await rows.nth(4).locator('.name').click({ modifiers: ['Control'] });
  expect(await page.locator('.element-row.is-picked').count()).toBe(4);
  await rows.nth(4).locator('.row-fav[title=\"Add to favourites\"]').click();
  await page.getByRole('button', { name: 'Favourites', exact: true }).click();
  await expect.poll(() => shownClips(page)).toHaveLength(4);
});

test('"?" shows every key, Esc closes it; P jumps to the playing clip; Esc stops it', async () => {
  const { page } = await openFixture();
  await libraryShown(page);
  await page.keyboard.press('?');
  const help = page.getByRole('dialog', { name: 'Keyboard' });
  await help.waitFor();
  expect(await help.locator('kbd').allTextContents()).toContain('?');
  await page.screenshot({ path: 'test-results/finding-keys-overlay.png' });
  await page.keyboard.press('Escape');
  await expect.poll(() => help.count()).toBe(0);

  await page.locator(`.pack-row[data-pack-id="${basement.id}"]`).click();
  await page.locator('.element-row').nth(2).locator('.name').click();
  await page.getByRole('button', { name: 'Back to packs' }).click();
  await page.keyboard.press('p');
  await expect.poll(() => selectedClip(page)).toBe(basement.elements[2].name);
  await clearEvents(page);
  await page.keyboard.press('Escape');
  expect(await payloads(page, 'stopPlayback')).toEqual([{}]);
});

test('recently played holds clips chosen or heard for a second, not every clip passed over', async () => {
  const { page } = await openFixture();
  await libraryShown(page);
  await page.locator(`.pack-row[data-pack-id="${afterglow.id}"]`).click();
  // Auto-audition plays each clip the arrows reach; only the last one is heard long enough.
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
  expect(await payloads(page, 'playElement')).toHaveLength(3);
  await emit(page, 'playbackProgress', { progress: 0.1 });
  await page.getByRole('button', { name: 'Recently played' }).click();
  await expect.poll(() => shownClips(page), { timeout: 60_000 }).toEqual([afterglow.elements[3].name]);
  await page.screenshot({ path: 'test-results/finding-recent.png' });
});
