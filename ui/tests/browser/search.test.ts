// Finding: one search box over packs and clips, the category, key and tempo filters, results
// while typing, and a search that survives moving between packs.
import type { Page } from 'playwright-core';
import { expect, test } from 'vitest';
import { libraryShown, useBrowser } from '../support/browser';
import { fixtureLibrary } from '../support/fixtureLibrary.mjs';

const { open } = useBrowser();
// The cases name clips of the fixture library; they are checked against the fixture document,
// served to the page in place of whatever library the server has.
const lib = fixtureLibrary();
const openFixture = () => open({ library: lib });

const shownPacks = (page: Page) => page.locator('.pack-row .name').allTextContents();
// Clips by their raw name (the title's tooltip): the title alone is the descriptor.
const shownClips = (page: Page) => page.locator('.element-row .name').evaluateAll((els) => els.map((e) => e.getAttribute('title') ?? ''));

async function search(page: Page, text: string) {
  await page.getByRole('textbox', { name: 'Search packs and clips' }).fill(text);
}

test.each([
  // query, packs expected, clips expected
  ['techno', ['Basement'], ['Bass_Reese_Fsm_133_Operator', 'FX_Riser_Long_133_Simpler', 'Live_Instrument_Guitar_Fsm_133_Sampler', 'Perc_Shaker_133_Drum_Rack']],
  ['mia example', ['Afterglow'], lib.packs[0].elements.map((e) => e.name)],
  ['wavetable', [], ['Synth_Lead_Bright_Am_120_Wavetable']],
  ['drum rack', [], ['Drums_Full_Groove_120_Drum_Rack', 'Kick_Punchy_Drum_Rack', 'Perc_Shaker_133_Drum_Rack']],
  ['live instrument', [], ['Live_Instrument_Guitar_Fsm_133_Sampler']],
  ['riser long', [], ['FX_Riser_Long_133_Simpler']],
  ['CHORE', [], ['Vox_Chöre_Am_120_Simpler']],
  ['f#m bass', [], ['Bass_Reese_Fsm_133_Operator']],
  ['empty', ['Empty'], []],
])('"%s" finds packs %j and clips %j', async (query, packs, clips) => {
  const { page } = await openFixture();
  await libraryShown(page);
  await search(page, query);
  await expect.poll(() => shownPacks(page)).toEqual(packs);
  expect(await shownClips(page)).toEqual(clips);
});

test('results update with every keystroke while typing', async () => {
  const { page } = await openFixture();
  await libraryShown(page);
  await page.getByRole('textbox', { name: 'Search packs and clips' }).focus();
  // (A lone letter from a to g is a key, matched as a whole word: "riser" starts elsewhere.)
  const seen: string[][] = [];
  for (const ch of 'riser') {
    await page.keyboard.type(ch);
    seen.push(await shownClips(page));
  }
  expect(seen[0].length).toBeGreaterThan(seen[4].length);
  expect(seen[4]).toEqual(['FX_Riser_Long_133_Simpler']);
  expect(await page.locator('.section-head').allTextContents()).toEqual(['Clips (1)']);
});

/** Sets a filter the way a person does: a category box ticked, a key picked, a tempo typed. */
async function setFilter(page: Page, filter: string, value: string) {
  if (filter === 'category') {
    await page.locator('#filter-categories summary').click();
    await page.locator(`input[name="category"][value="${value}"]`).check();
  } else if (filter === 'tempo') {
    await page.locator('#tempo-min').fill(value);
    await page.locator('#tempo-max').fill(value);
  } else await page.locator(`#filter-${filter}`).selectOption(value);
}

test.each([
  ['category', 'Bass', ['Bass_Sub_Am_120_Operator', 'Bass_Reese_Fsm_133_Operator']],
  ['category', 'Live_Instrument', ['Live_Instrument_Guitar_Fsm_133_Sampler']],
  ['key', 'Fsm', ['Bass_Reese_Fsm_133_Operator', 'Live_Instrument_Guitar_Fsm_133_Sampler']],
  // A clip without its own tempo counts with its pack's (Kick_Punchy has none; its pack is 120).
  ['tempo', '120', lib.packs[0].elements.map((e) => e.name)],
])('the %s filter set to %s shows %j', async (filter, value, clips) => {
  const { page } = await openFixture();
  await libraryShown(page);
  await setFilter(page, filter, value);
  await expect.poll(() => shownClips(page)).toEqual(clips);
});

test('the key filter offers the keys of the library in musical order', async () => {
  const { page } = await openFixture();
  await libraryShown(page);
  const options = await page.locator('#filter-key option').allTextContents();
  expect(options).toEqual(['Any key', 'C', 'F♯m', 'Am']);
  // What a screen reader says for them (Playwright computes the accessible names).
  const key = page.getByRole('combobox', { name: 'Key', exact: true });
  const named = [];
  for (const name of ['Any key', 'C major', 'F sharp minor', 'A minor']) named.push([name, await key.getByRole('option', { name, exact: true }).count()]);
  expect(named).toEqual([['Any key', 1], ['C major', 1], ['F sharp minor', 1], ['A minor', 1]]);
  const categories = await page.locator('#filter-categories label').allTextContents();
  expect(categories).toEqual(['Drums', 'Kick', 'Perc', 'Bass', 'Synth', 'FX', 'Vox', 'Live Instrument']);
});

test('search and filters combine, and survive opening and leaving packs', async () => {
  const { page } = await openFixture();
  await libraryShown(page);
  await search(page, 'bass');
  await page.locator('#filter-key').selectOption('Am');
  await expect.poll(() => shownClips(page)).toEqual(['Bass_Sub_Am_120_Operator']);

  // Into Afterglow by the sidebar and the pack list: the search still applies inside the pack.
  await page.locator('#filter-key').selectOption('');
  await search(page, 'afterglow');
  await page.locator('.pack-row').first().click();
  await expect.poll(() => shownClips(page)).toEqual(lib.packs[0].elements.map((e) => e.name));
  await search(page, 'afterglow bass');
  await expect.poll(() => shownClips(page)).toEqual(['Bass_Sub_Am_120_Operator']);
  await page.getByRole('button', { name: 'Back to packs' }).click();
  expect(await page.getByRole('textbox', { name: 'Search packs and clips' }).inputValue()).toBe('afterglow bass');
  await setFilter(page, 'category', 'Bass');
  await page.getByRole('button', { name: 'Library' }).click();
  expect(await page.getByRole('textbox', { name: 'Search packs and clips' }).inputValue()).toBe('afterglow bass');
  expect(await page.locator('input[name="category"][value="Bass"]').isChecked()).toBe(true);
  await expect.poll(() => shownClips(page)).toEqual(['Bass_Sub_Am_120_Operator']);
});

test('no results says so and offers to clear the search and filters', async () => {
  const { page } = await openFixture();
  await libraryShown(page);
  await search(page, 'zzzz');
  const empty = page.locator('[data-empty="no-results"]');
  expect(await empty.locator('.empty-title').textContent()).toBe('No results for “zzzz”');
  await empty.getByRole('button', { name: 'Clear search and filters' }).click();
  await expect.poll(() => shownPacks(page)).toEqual(['Afterglow', 'Basement', 'Empty']);

  await setFilter(page, 'category', 'Vox');
  await setFilter(page, 'tempo', '133');
  expect(await page.locator('[data-empty="no-results"] .empty-title').textContent()).toBe('No clips match these filters');
});
