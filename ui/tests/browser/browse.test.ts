// Browsing: packs with their facts and covers, a pack's clips with theirs.
import { clipTitle } from '../../src/library/clipName';
import { beforeAll, describe, expect, test } from 'vitest';
import type { LibraryDocument } from '../../src/bridge/types';
import { libraryShown, payloads, serverLibrary, useBrowser } from '../support/browser';

const { open } = useBrowser();
let lib: LibraryDocument;
beforeAll(async () => {
  lib = await serverLibrary();
});

const keyText = (k: string | null) =>
  k ? k.replace(/^([A-G])b/, '$1♭').replace(/^([A-G])s/, '$1♯') : '';

describe('pack list', () => {
  test('shows every pack with name, key, tempo, genre, author, checker and clip count', async () => {
    const { page } = await open();
    await libraryShown(page);
    const rows = page.locator('.pack-row');
    await expect.poll(() => rows.count()).toBe(lib.packs.length);
    for (const [i, pack] of lib.packs.entries()) {
      const row = rows.nth(i);
      expect(await row.locator('.name').textContent()).toBe(pack.name);
      expect(await row.getAttribute('data-pack-id')).toBe(pack.id);
      const n = pack.elements.length;
      expect(await row.locator('.count').textContent()).toBe(n === 1 ? '1 clip' : `${n} clips`);
      const meta = (sel: string) => row.locator(sel).allTextContents();
      expect(await meta('.meta-key')).toEqual(pack.key ? [keyText(pack.key)] : []);
      expect(await meta('.meta-bpm')).toEqual([`${pack.bpm} BPM`]);
      expect(await meta('.meta-genre')).toEqual(pack.genre ? [pack.genre] : []);
      expect(await meta('.meta-author')).toEqual(pack.author ? [`by ${pack.author}`] : []);
      expect(await meta('.meta-checked')).toEqual(pack.checkedBy ? [`checked by ${pack.checkedBy}`] : []);
    }
  });

  test('loads covers through the cover route and shows an initial for packs without one', async () => {
    const { page } = await open();
    await libraryShown(page);
    for (const pack of lib.packs) {
      const row = page.locator(`.pack-row[data-pack-id="${pack.id}"]`);
      if (pack.coverPath) {
        const img = row.locator('img.cover');
        await expect
          .poll(() => img.evaluate((el: HTMLImageElement) => (el.complete ? el.naturalWidth : 0)), { timeout: 60_000 })
          .toBeGreaterThan(0);
        const src = await img.getAttribute('src');
        expect(src).toBe('api/covers/' + encodeURIComponent(pack.coverPath));
      } else {
        expect(await row.locator('.cover--none').textContent()).toBe(pack.name[0].toUpperCase());
      }
    }
  });
});

describe('pack view', () => {
  test("shows the pack's clips with name, category, subcategory, key, tempo, device and project mark", async () => {
    const { page } = await open();
    const pack = lib.packs.find((p) => p.elements.length > 0)!;
    await page.locator(`.pack-row[data-pack-id="${pack.id}"]`).click();
    const rows = page.locator('.element-row');
    await expect.poll(() => rows.count()).toBe(pack.elements.length);
    expect(await page.locator('.pack-title').textContent()).toBe(pack.name);
    for (const [i, el] of pack.elements.entries()) {
      const row = rows.nth(i);
      expect(await row.getAttribute('data-alc-path')).toBe(el.alcPath);
      expect(await row.locator('.name').getAttribute('title')).toBe(el.name);
      const meta = (sel: string) => row.locator(sel).allTextContents();
      expect(await meta('.meta-category')).toEqual(el.category ? [el.category.replace(/_/g, ' ')] : []);
      // The descriptor is the title; the other parts of the name are the metadata.
      expect(await row.locator('.name').textContent()).toBe(clipTitle(el));
      expect(await meta('.meta-key')).toEqual(el.key ? [keyText(el.key)] : []);
      expect(await meta('.meta-bpm')).toEqual(el.bpm ? [`${el.bpm} BPM`] : []);
      expect(await meta('.meta-device')).toEqual(el.device ? [el.device] : []);
      expect(await row.locator('.project-mark').count()).toBe(el.hasProjectFolder ? 1 : 0);
    }
    // A screen reader hears the key in words as part of each option (Playwright computes the names).
    const keyed = pack.elements.filter((e) => e.key === 'Am').length;
    expect(keyed).toBeGreaterThan(0);
    expect(await page.getByRole('listbox').getByRole('option', { name: /\bA minor\b/ }).count()).toBe(keyed);
  });

  test('the back button and the left arrow return to the packs with the pack selected', async () => {
    const { page } = await open();
    const pack = lib.packs.find((p) => p.elements.length > 0 && p !== lib.packs[0]) ?? lib.packs[0];
    for (const leave of ['button', 'ArrowLeft', 'Escape']) {
      await page.locator(`.pack-row[data-pack-id="${pack.id}"]`).click();
      await page.locator('.pack-header').waitFor();
      if (leave === 'button') await page.getByRole('button', { name: 'Back to packs' }).click();
      else await page.keyboard.press(leave);
      const selected = page.locator('.pack-row[aria-current="true"]');
      await selected.waitFor();
      expect(await selected.getAttribute('data-pack-id')).toBe(pack.id);
    }
  });

  test('a pack without clips says so', async () => {
    const empty = lib.packs.find((p) => p.elements.length === 0);
    if (!empty) return;
    const { page } = await open();
    await page.locator(`.pack-row[data-pack-id="${empty.id}"]`).click();
    expect(await page.locator('[data-empty="pack-empty"]').textContent()).toBe('This pack has no clips.');
  });
});

describe('opening', () => {
  test('reports its timings once, when the first list was painted and the whole library can be searched', async () => {
    const before = Date.now();
    const { page } = await open();
    await libraryShown(page);
    await expect.poll(() => payloads(page, 'pageTimings')).toHaveLength(1);
    const [t] = (await payloads(page, 'pageTimings')) as {
      navigationStart: number;
      libraryResponseEnd: number;
      firstListPainted: number;
      librarySearchable: number;
    }[];
    expect(t.navigationStart).toBeGreaterThanOrEqual(before - 1000);
    expect(t.navigationStart).toBeLessThanOrEqual(Date.now());
    expect(t.libraryResponseEnd).toBeGreaterThan(0);
    // The packs' summary usually paints the list before the whole library has arrived.
    expect(t.firstListPainted).toBeGreaterThan(0);
    expect(t.librarySearchable).toBeGreaterThanOrEqual(t.libraryResponseEnd);
  });
});
