// The keyboard: arrows move (and audition with auto-audition on), Space plays and stops, "/"
// focuses the search, Escape leaves it, and the search field reports its focus to the plug-in.
import type { Page } from 'playwright-core';
import { beforeAll, expect, test } from 'vitest';
import type { LibraryDocument } from '../../src/bridge/types';
import { clearEvents, events, libraryShown, payloads, played, serverLibrary, useBrowser } from '../support/browser';

const { open } = useBrowser();
let lib: LibraryDocument;
let pack: LibraryDocument['packs'][number];
beforeAll(async () => {
  lib = await serverLibrary();
  pack = lib.packs.find((p) => p.elements.length >= 3)!;
});

const selectedPath = (page: Page) => page.locator('.element-row[aria-current="true"]').getAttribute('data-alc-path');
const focusedId = (page: Page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.className || '');

async function intoPack(page: Page) {
  await libraryShown(page);
  // Down to the pack and in, by keys alone.
  const index = lib.packs.indexOf(pack);
  for (let i = 0; i < index; i++) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.locator('.element-row').first().waitFor();
  await clearEvents(page);
}

test('arrow keys move through the clips and audition each one at once', async () => {
  const { page } = await open();
  await intoPack(page);
  expect(await selectedPath(page)).toBe(pack.elements[0].alcPath);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  expect(await selectedPath(page)).toBe(pack.elements[2].alcPath);
  await page.keyboard.press('ArrowUp');
  expect(await selectedPath(page)).toBe(pack.elements[1].alcPath);
  expect(await payloads(page, 'playElement')).toEqual(
    [1, 2, 1].map((i) => played(pack.elements[i])),
  );
  // At the ends the selection stays and nothing new plays.
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowUp');
  expect(await selectedPath(page)).toBe(pack.elements[0].alcPath);
  expect(await payloads(page, 'playElement')).toHaveLength(4);
});

test('with auto-audition off, arrows only move and Space plays and stops', async () => {
  const { page } = await open();
  await intoPack(page);
  const toggle = page.getByRole('switch', { name: 'Auto-audition' });
  expect(await toggle.getAttribute('aria-checked')).toBe('true');
  await toggle.click();
  expect(await toggle.getAttribute('aria-checked')).toBe('false');
  await page.locator('.vlist').focus();
  await page.keyboard.press('ArrowDown');
  expect(await payloads(page, 'playElement')).toEqual([]);
  await page.keyboard.press('Space');
  expect(await payloads(page, 'playElement')).toEqual([played(pack.elements[1])]);
  await page.keyboard.press('Space');
  expect(await payloads(page, 'stopPlayback')).toEqual([{}]);
  // The choice is remembered by the page.
  await page.reload();
  await libraryShown(page);
  expect(await page.getByRole('switch', { name: 'Auto-audition' }).getAttribute('aria-checked')).toBe('false');
});

test('"/" focuses the search, Escape leaves it, and the focus is reported to the plug-in', async () => {
  const { page } = await open();
  await intoPack(page);
  await page.keyboard.press('/');
  expect(await focusedId(page)).toBe('search');
  expect(await page.locator('#search').inputValue()).toBe('');
  await page.keyboard.type('full');
  expect(await page.locator('#search').inputValue()).toBe('full');
  // Letters typed into the search are text, not shortcuts: no favourite and no playback.
  expect(await page.locator('.row-fav.is-on').count()).toBe(0);
  expect(await payloads(page, 'playElement')).toEqual([]);
  await page.keyboard.press('Escape');
  expect(await focusedId(page)).toBe('vlist');
  expect(await page.locator('#search').inputValue()).toBe('full');
  const focusEvents = (await events(page)).filter((e) => e.eventId.startsWith('textInput'));
  expect(focusEvents).toEqual([
    { eventId: 'textInputFocused', payload: {} },
    { eventId: 'textInputBlurred', payload: {} },
  ]);
});

test('arrows work from the search field, Enter plays, Escape leaves', async () => {
  const { page } = await open();
  await intoPack(page);
  await page.locator('#search').click();
  await page.keyboard.press('ArrowDown');
  expect(await focusedId(page)).toBe('search');
  expect(await selectedPath(page)).toBe(pack.elements[1].alcPath);
  await page.keyboard.press('Enter');
  expect(await payloads(page, 'playElement')).toEqual([
    played(pack.elements[1]),
    played(pack.elements[1]),
  ]);
  await page.keyboard.press('Escape');
  expect(await payloads(page, 'textInputBlurred')).toEqual([{}]);
});

test('the selected row stays in view while the arrows walk a long list', async () => {
  const many = {
    rootPath: lib.rootPath,
    packs: [
      {
        ...pack,
        elements: Array.from({ length: 300 }, (_, i) => ({ ...pack.elements[0], name: `Clip ${i}`, alcPath: `/lib/c${i}.alc` })),
      },
    ],
  };
  const { page } = await open({ library: many });
  await page.locator('.pack-row').click();
  await page.getByRole('switch', { name: 'Auto-audition' }).click();
  for (let i = 0; i < 40; i++) await page.keyboard.press('ArrowDown');
  const sel = page.locator('.element-row[aria-current="true"]');
  // The raw clip name is the title's tooltip.
  expect(await sel.locator('.name').getAttribute('title')).toBe('Clip 40');
  const box = await sel.boundingBox();
  const list = await page.locator('.vlist').boundingBox();
  expect(box!.y).toBeGreaterThanOrEqual(list!.y);
  expect(box!.y + box!.height).toBeLessThanOrEqual(list!.y + list!.height + 1);
  await page.keyboard.press('End');
  expect(await sel.locator('.name').getAttribute('title')).toBe('Clip 299');
  // Only the rows in view exist.
  expect(await page.locator('.element-row').count()).toBeLessThan(40);
});

test('playing from the search field tells the plug-in again that a text field has the focus', async () => {
  const { page } = await open();
  await intoPack(page);
  await page.locator('#search').click();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Escape');
  // The plug-in clears its text-input flag on "playElement"; the page sets it again at once.
  expect((await events(page)).map((e) => e.eventId)).toEqual([
    'textInputFocused',
    'setPreviewKeyShift',
    'playElement',
    'textInputFocused',
    'textInputBlurred',
  ]);
});
