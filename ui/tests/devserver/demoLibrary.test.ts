// The built page on the development server, browsing the demo library the demo tool wrote to
// disk: what a producer sees, and what the page hands the plug-in, checked against the files.
import { existsSync, readFileSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import type { Page } from 'playwright-core';
import { expect, inject, test } from 'vitest';
import { baseUrl, clearEvents, dragAsChosen, libraryShown, payloads, useBrowser } from '../support/browser';

const { open } = useBrowser();
const root = inject('libraryRoot');

// The demo library as the demo tool writes it: pack folders and clip names.
const NIGHT_DRIVE = 'Night Drive_Am_124_1_2';
const DUST = 'Dust_95_2_0';
const HARBOUR = 'Harbour Lights_Extra_Fsm_140_1_0';
const PACKS = [
  { folder: DUST, name: 'Dust' },
  { folder: HARBOUR, name: 'Harbour Lights' },
  { folder: NIGHT_DRIVE, name: 'Night Drive' },
];
const WITH_PROJECT = 'Bass_Reese Growl_Am_124_Operator';

const packRow = (page: Page, folder: string) => page.locator(`.pack-row[data-pack-id="${folder}"]`);
const clipRow = (page: Page, name: string) =>
  page.locator('.element-row').filter({ has: page.locator(`.name[data-name="${name}"]`) });
const shownPacks = (page: Page) => page.locator('.pack-row .name').allTextContents();
const shownClips = (page: Page) => page.locator('.element-row .name').evaluateAll((els) => els.map((e) => e.getAttribute('title') ?? ''));

async function openPack(page: Page, folder: string) {
  await packRow(page, folder).click();
  await page.locator('.element-row').first().waitFor();
}

test('lists the demo packs, each with its cover loaded from the library through the cover route', async () => {
  const { page } = await open();
  await libraryShown(page);
  await expect.poll(() => shownPacks(page)).toEqual(PACKS.map((p) => p.name));
  for (const pack of PACKS) {
    const cover = join(root, pack.folder, `${pack.folder}_Cover`, 'cover.png');
    expect(existsSync(cover)).toBe(true);
    const img = packRow(page, pack.folder).locator('img.cover');
    expect(await img.getAttribute('src')).toBe('api/covers/' + encodeURIComponent(cover));
    // The demo covers are 256 × 256 PNGs: the browser decoded the file itself.
    await expect
      .poll(() => img.evaluate((el: HTMLImageElement) => (el.complete ? [el.naturalWidth, el.naturalHeight] : [0, 0])))
      .toEqual([256, 256]);
  }
});

test('a pack lists its clips and marks the one that comes with a project folder', async () => {
  const { page } = await open();
  await libraryShown(page);
  await openPack(page, NIGHT_DRIVE);
  expect(await page.locator('.pack-title').textContent()).toBe('Night Drive');
  await expect
    .poll(() => shownClips(page))
    .toEqual([WITH_PROJECT, 'Drums_Top Loop_124_Drum_Rack', 'Synth_Arp_Am_124_Wavetable']);
  expect(await page.locator('.element-row .project-mark').count()).toBe(1);
  const marked = clipRow(page, WITH_PROJECT);
  expect(await marked.locator('.project-mark').getAttribute('aria-label')).toBe('Comes with a project folder');
  // The clip file lies in its own folder with the project's "Samples" beside it.
  const alcPath = await marked.getAttribute('data-alc-path');
  expect(alcPath).toBe(join(root, NIGHT_DRIVE, `${NIGHT_DRIVE}_alc`, WITH_PROJECT, `${WITH_PROJECT}.alc`));
  expect(statSync(join(dirname(alcPath!), 'Samples')).isDirectory()).toBe(true);
});

test("play sends the clip's OGG renders at 120, 133 and 145 BPM, as files in the library", async () => {
  const { page } = await open();
  await libraryShown(page);
  await openPack(page, DUST);
  await clearEvents(page);
  const name = 'Perc_Shaker Groove_95_Impulse';
  await clipRow(page, name).locator(`.row-play[title="Play ${name}"]`).click();
  const render = (bpm: number) => join(root, DUST, `${DUST}_Render`, `${name}_${bpm}.ogg`);
  await expect.poll(() => payloads(page, 'playElement')).toEqual([
    {
      renders: { '120': render(120), '133': render(133), '145': render(145) },
      alcPath: join(root, DUST, `${DUST}_alc`, `${name}.alc`),
      name,
    },
  ]);
  const [{ renders }] = (await payloads(page, 'playElement')) as { renders: Record<string, string> }[];
  expect(Object.keys(renders)).toEqual(['120', '133', '145']);
  for (const path of Object.values(renders)) {
    expect(path.startsWith(root + '/')).toBe(true);
    expect(readFileSync(path).subarray(0, 4).toString('latin1')).toBe('OggS');
  }
});

test('each keystroke in the search narrows the packs and clips shown', async () => {
  const { page } = await open();
  await libraryShown(page);
  await expect.poll(() => shownPacks(page)).toEqual(PACKS.map((p) => p.name));
  await page.getByRole('textbox', { name: 'Search packs and clips' }).focus();
  const steps: [string, string[], string[]][] = [
    // typed so far, packs shown, clips shown
    [
      'v',
      ['Night Drive'],
      [
        'Perc_Shaker Groove_95_Impulse',
        'Vox_Chop_Dm_95_Sampler',
        'Live_Instrument_Pad Wide_Fsm_140_Analog',
        WITH_PROJECT,
        'Drums_Top Loop_124_Drum_Rack',
        'Synth_Arp_Am_124_Wavetable',
      ],
    ],
    // "Vokel Studio" made Night Drive.
    ['vo', ['Night Drive'], ['Vox_Chop_Dm_95_Sampler', WITH_PROJECT, 'Drums_Top Loop_124_Drum_Rack', 'Synth_Arp_Am_124_Wavetable']],
    ['vox', [], ['Vox_Chop_Dm_95_Sampler']],
  ];
  for (const [typed, packs, clips] of steps) {
    await page.keyboard.type(typed.slice(-1));
    await expect.poll(() => page.locator('#search').inputValue()).toBe(typed);
    await expect.poll(async () => [await shownPacks(page), await shownClips(page)]).toEqual([packs, clips]);
  }
});

test('dragging a clip sends startDrag with the clip file on disk, as the files prepared for it', async () => {
  // The server says Linux, where a drag carries the loop as audio until the user chooses.
  const { page } = await open({ initScript: dragAsChosen('clip') });
  await libraryShown(page);
  await openPack(page, NIGHT_DRIVE);
  await clearEvents(page);
  const row = clipRow(page, WITH_PROJECT);
  const box = (await row.boundingBox())!;
  const drag = async () => {
    await page.mouse.move(box.x + 120, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 140, box.y + box.height / 2 + 10, { steps: 4 });
    await page.mouse.move(box.x + 200, box.y - 200, { steps: 4 });
    await page.mouse.up();
  };
  const alcPath = join(root, NIGHT_DRIVE, `${NIGHT_DRIVE}_alc`, WITH_PROJECT, `${WITH_PROJECT}.alc`);
  // The press asks the server for the drag's files; a drag that leaves the row before they
  // have come is cancelled (and the row says so), as a busy machine may make the first one.
  await expect
    .poll(
      async () => {
        if ((await payloads(page, 'startDrag')).length === 0) await drag();
        return (await payloads(page, 'startDrag')).at(-1);
      },
      { timeout: 60_000, interval: 1_000 },
    )
    .toEqual({ alcPath, files: [alcPath] });
  expect(await payloads(page, 'startDrag')).toHaveLength(1);
  expect(readFileSync(alcPath, 'utf8').trimEnd()).toBe(`Demo clip ${WITH_PROJECT}`);
});

test('About shows the system information the server gives', async () => {
  const info = await (await fetch(new URL('api/system-info.json', baseUrl()))).json();
  expect(info.pluginVersion).toMatch(/^\d+\.\d+\.\d+$/);
  const { page } = await open();
  await libraryShown(page);
  await page.getByRole('button', { name: 'About' }).click();
  const fact = (key: string) => page.locator(`[data-fact="${key}"] dd`).textContent();
  await expect.poll(() => fact('sessionId')).toBe(info.sessionId);
  expect(await fact('pluginVersion')).toBe(info.pluginVersion);
  expect(await fact('abletonVersion')).toBe(info.abletonVersion);
  expect(await fact('os')).toBe(info.os);
  expect(await fact('cpu')).toBe(info.cpu);
});
