// Empty and error states, and library names shown as text, never as markup.
import { expect, test } from 'vitest';
import { libraryShown, serverLibrary, useBrowser } from '../support/browser';
import { fixtureLibrary } from '../support/fixtureLibrary.mjs';

const { open } = useBrowser();

test('a library without packs says where packs go', async () => {
  const rootPath = '/home/producer/Music/Tarvelo/Library';
  const { page } = await open({ library: { rootPath, packs: [] } });
  const empty = page.locator('[data-empty="no-packs"]');
  await empty.waitFor();
  expect(await empty.locator('.empty-title').textContent()).toBe('No packs yet');
  expect(await empty.locator('.root-path').textContent()).toBe(rootPath);
  expect(await empty.textContent()).toContain('Packs go into this folder:');
});

test('a library that cannot be read shows an error and can be asked again', async () => {
  let fail = true;
  const { page } = await open();
  await page.route('**/api/library.json', (r) =>
    fail ? r.fulfill({ status: 404, body: '' }) : r.fulfill({ json: fixtureLibrary() }),
  );
  await page.reload();
  const error = page.locator('[data-empty="error"]');
  await error.waitFor();
  expect(await error.locator('.empty-title').textContent()).toBe('The library could not be read');
  fail = false;
  await error.getByRole('button', { name: 'Try again' }).click();
  await page.locator('.pack-row').first().waitFor();
});

test('text that is not JSON counts as an unreadable library', async () => {
  const { page } = await open();
  await page.route('**/api/library.json', (r) => r.fulfill({ body: '<html>nope', contentType: 'text/html' }));
  await page.reload();
  await page.locator('[data-empty="error"]').waitFor();
});

test('odd members take their empty values instead of breaking the page', async () => {
  const odd = {
    rootPath: 7,
    packs: [
      null,
      { id: 'X_1_0', name: 'Odd', bpm: '120', key: 5, elements: [{ name: 'Clip', renders: [1, 2] }, 'nope'] },
    ],
  };
  const { page } = await open({ library: odd });
  await page.locator('.pack-row').click();
  expect(await page.locator('.element-row .name').allTextContents()).toEqual(['Clip']);
});

test('names from the library are shown as text, never as markup', async () => {
  const markup = '<img src=x onerror="window.__injected=1">';
  const lib = fixtureLibrary();
  lib.packs[0].name = `<b>${markup}</b>`;
  lib.packs[0].genre = '<i>House</i>';
  lib.packs[0].author = '<script>window.__injected=2</script>';
  lib.packs[0].elements[0].name = markup;
  lib.packs[0].elements[0].subcategory = '<u>Sub</u>';
  const { page } = await open({ library: lib });
  await libraryShown(page);
  const first = page.locator('.pack-row').first();
  expect(await first.locator('.name').textContent()).toBe(`<b>${markup}</b>`);
  expect(await first.locator('.meta-genre').textContent()).toBe('<i>House</i>');
  await first.click();
  await page.locator('.element-row').first().waitFor();
  expect(await page.locator('.element-row .name').first().getAttribute('title')).toBe(markup);
  expect(await page.locator('.element-row .name').first().textContent()).toBe('<u>Sub</u>');
  await page.locator('#search').fill('<u>');
  await page.getByRole('button', { name: 'Library' }).click();
  expect(await page.locator('main img:not(.cover), main b, main i, main u, main script').count()).toBe(0);
  expect(await page.evaluate(() => (window as unknown as { __injected?: number }).__injected)).toBeUndefined();
});

test('a large library shows its packs first, then its clips, and searches them', async () => {
  const { generateLibrary } = await import('../support/fixtureLibrary.mjs');
  const big = generateLibrary(3000, 100);
  const { page } = await open({ library: big });
  await libraryShown(page);
  expect(await page.locator('.pack-row .count').first().textContent()).toBe('100 clips');
  await page.locator('#search').fill('pack0007 bass');
  await expect
    .poll(() => page.locator('.section-head').allTextContents())
    .toEqual([`Clips (${big.packs[7].elements.filter((e) => e.category === 'Bass').length})`]);
  await page.locator('#search').fill('');
  await page.locator('.pack-row').nth(2).click();
  await expect.poll(() => page.locator('.element-row').first().getAttribute('data-alc-path')).toBe(big.packs[2].elements[0].alcPath);
});

test("the packs' summary shows the pack list before the whole library has arrived", async () => {
  const lib = await serverLibrary();
  let release = () => {};
  const gate = new Promise<void>((resolve) => (release = resolve));
  const { page } = await open({ libraryGate: gate });
  const rows = page.locator('.pack-row');
  await expect.poll(() => rows.count(), { timeout: 60_000 }).toBe(lib.packs.length);
  const counts = lib.packs.map((p) => (p.elements.length === 1 ? '1 clip' : `${p.elements.length} clips`));
  expect(await rows.locator('.count').allTextContents()).toEqual(counts);
  expect(await page.evaluate(() => performance.getEntriesByName('vokel:library-response-end').length)).toBe(0);

  release();
  const clip = lib.packs.flatMap((p) => p.elements)[0];
  await page.locator('#search').fill(clip.name);
  await expect
    .poll(() => page.locator('.element-row').evaluateAll((r) => r.map((e) => e.getAttribute('data-alc-path'))), {
      timeout: 60_000,
    })
    .toContain(clip.alcPath);
});
