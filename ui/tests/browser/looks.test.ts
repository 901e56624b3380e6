// Screenshots at the window's size in both themes and on both sidebar sides (kept in
// test-results/ as artefacts), and an accessibility check with axe-core in each.
import type { Page } from 'playwright-core';
import { expect, test } from 'vitest';
import { seriousViolations } from '../support/axe';
import { emit, libraryShown, useBrowser } from '../support/browser';

const { open } = useBrowser();

const variants = [
  ['dark', 'right'],
  ['dark', 'left'],
  ['light', 'right'],
  ['light', 'left'],
] as const;

test.each(variants)('%s theme, sidebar %s: screenshots and no serious accessibility violations', async (theme, sidebarSide) => {
  const { page } = await open({ settings: { theme, sidebarSide } });
  await libraryShown(page);
  const shot = (name: string) => page.screenshot({ path: `test-results/${theme}-${sidebarSide}-${name}.png` });
  await page.waitForFunction(() => document.fonts.status === 'loaded');
  await shot('packs');
  expect(await seriousViolations(page)).toEqual([]);

  await page.locator('.pack-row').first().click();
  await page.locator('.element-row').first().waitFor();
  await page.evaluate(() => {
    (window as unknown as { __bridge: { peaks: number[] } }).__bridge.peaks = Array.from(
      { length: 128 },
      (_, i) => 0.25 + 0.7 * Math.abs(Math.sin(i / 5)) * (1 - (i % 16) / 24),
    );
  });
  // An A minor clip in a C minor project: the row and the player say it is moved.
  await page.locator('#project-key').selectOption('Cm');
  await page.locator('.element-row').nth(0).locator('.name').click();
  await emit(page, 'playbackProgress', { progress: 0.4 });
  await page.locator('.player svg.waveform').waitFor();
  await page.locator('.player .key-change').waitFor();
  await page.locator('.element-row').nth(3).locator('.row-fav[title=\"Add to favourites\"]').click();
  // The tempo notice opens only for resampled previews: with the key kept, previews are stretched.
  await page.getByRole('switch', { name: 'Keep key' }).click();
  await emit(page, 'bpmMismatch');
  await page.locator('.notice').waitFor();
  await shot('pack-playing');
  expect(await seriousViolations(page)).toEqual([]);

  await page.locator('#search').fill('bass');
  await shot('search');
  expect(await seriousViolations(page)).toEqual([]);

  await page.getByRole('button', { name: 'About' }).click();
  await page.locator('.about').waitFor();
  await shot('about');
  expect(await seriousViolations(page)).toEqual([]);
});

test.each(['dark', 'light'] as const)('%s theme: onboarding and empty library', async (theme) => {
  const { page } = await open({ settings: { theme, onboardingCompleted: false } });
  await page.getByRole('dialog').waitFor();
  await page.screenshot({ path: `test-results/${theme}-onboarding.png` });
  expect(await seriousViolations(page)).toEqual([]);

  const empty = await open({ settings: { theme }, library: { rootPath: '/home/producer/Music/Tarvelo/Library', packs: [] } });
  await empty.page.locator('[data-empty="no-packs"]').waitFor();
  await empty.page.screenshot({ path: `test-results/${theme}-no-packs.png` });
  expect(await seriousViolations(empty.page)).toEqual([]);
});

test('categories open, key options, clips picked and the keys overlay: screenshots and no serious accessibility violations', async () => {
  const { page } = await open();
  await libraryShown(page);
  await page.waitForFunction(() => document.fonts.status === 'loaded');
  await page.locator('#filter-categories summary').click();
  await page.locator('input[name="category"]').nth(3).check();
  await page.locator('#filter-key').selectOption({ index: 1 });
  await page.locator('#tempo-min').fill('100');
  await page.screenshot({ path: 'test-results/filters-open.png' });
  expect(await seriousViolations(page)).toEqual([]);

  await page.locator('#filter-categories summary').click();
  await page.locator('.clear-button').click();
  await page.locator('.pack-row').first().click();
  await page.locator('.element-row').first().click({ modifiers: ['Shift'] });
  await page.locator('.element-row').nth(2).click({ modifiers: ['Shift'] });
  await page.locator('.picked-count').waitFor();
  await page.screenshot({ path: 'test-results/picked.png' });
  expect(await seriousViolations(page)).toEqual([]);

  await page.keyboard.press('?');
  await page.getByRole('dialog').waitFor();
  await page.screenshot({ path: 'test-results/keys-overlay.png' });
  expect(await seriousViolations(page)).toEqual([]);
});

/** Parts of the filter rows and the player strip whose content is wider than they are, or that
 * wrap onto a second line. (The categories' summary ends in "…" by design.) */
const overflowing = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>('.filters, .filters > :not(details), .player-head > *, .player-bottom, .player-bottom > *')]
      .filter((el) => el.scrollWidth > el.clientWidth + 1 || el.getBoundingClientRect().height > 30)
      .map((el) => el.id || el.className),
  );

/** Fields whose placeholder does not fit beside the room spin buttons take. */
const clippedPlaceholders = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll<HTMLInputElement>('input[placeholder]')]
      .filter((input) => {
        const style = getComputedStyle(input);
        const context = document.createElement('canvas').getContext('2d')!;
        context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        return context.measureText(input.placeholder).width + (input.type === 'number' ? 16 : 0) > room;
      })
      .map((input) => input.id),
  );

test.each([400, 700, 1200])('at 410 × %i px: every view, with nothing cut off in the filters and the player', async (height) => {
  const { page } = await open({ height, settings: { onboardingCompleted: false } });
  const shot = async (name: string) => {
    await page.screenshot({ path: `test-results/${height}-${name}.png` });
    expect(await overflowing(page), name).toEqual([]);
  };
  await page.getByRole('dialog').waitFor();
  await page.waitForFunction(() => document.fonts.status === 'loaded');
  await shot('onboarding');
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByRole('button', { name: 'Next' }).click();
  await shot('onboarding-drag');
  await page.getByRole('button', { name: 'Get started' }).click();

  await libraryShown(page);
  expect(await clippedPlaceholders(page)).toEqual([]);
  await shot('packs');
  await page.locator('#filter-categories summary').click();
  await page.locator('input[name="category"]').nth(3).check();
  await page.locator('#filter-key').selectOption({ index: 1 });
  await page.locator('#tempo-min').fill('100');
  await page.locator('#tempo-max').fill('140');
  await shot('filters');
  await page.locator('#filter-categories summary').click();
  await page.locator('.clear-button').click();

  await page.locator('.pack-row').first().click();
  await page.locator('.element-row').first().waitFor();
  await shot('pack');
  await page.evaluate(() => {
    (window as unknown as { __bridge: { peaks: number[] } }).__bridge.peaks = Array.from({ length: 128 }, (_, i) => 0.3 + 0.6 * Math.abs(Math.sin(i / 5)));
  });
  const second = page.locator('.element-row').nth(1);
  await second.locator('.name').click();
  await emit(page, 'playbackProgress', { progress: 0.4 });
  await page.locator('.player svg.waveform').waitFor();
  await page.locator('.element-row').nth(3).locator('.row-fav').click();
  await shot('playing');
  await emit(page, 'playbackFailed', { alcPath: await second.getAttribute('data-alc-path'), reason: 'decodeFailed' });
  await second.locator('.meta-status').waitFor();
  await shot('failed');

  await page.locator('#search').fill('bass');
  await page.locator('.element-row').first().waitFor();
  await shot('search');
  await page.locator('#search').fill('nothing like this');
  await page.locator('[data-empty="no-results"]').waitFor();
  await shot('no-results');
  await page.locator('#search').fill('');

  await page.getByRole('button', { name: 'Favourites', exact: true }).click();
  await page.locator('.element-row').first().waitFor();
  await shot('favourites');
  await page.getByRole('button', { name: 'Recently played' }).click();
  await page.locator('.element-row').first().waitFor();
  await shot('recent');
  await page.getByRole('button', { name: 'About' }).click();
  await page.locator('.about').waitFor();
  await shot('about');
});

test('German, light, sidebar left at 410 × 700: the longer texts fit', async () => {
  const { page } = await open({ settings: { language: 'de', theme: 'light', sidebarSide: 'left' } });
  await libraryShown(page);
  await page.waitForFunction(() => document.fonts.status === 'loaded');
  await page.locator('#project-key').selectOption('Cm');
  await page.locator('.pack-row').first().click();
  await page.locator('.element-row').nth(0).locator('.name').click();
  await page.locator('.player .key-change').waitFor();
  await page.screenshot({ path: 'test-results/de-light-left-pack.png' });
  expect(await overflowing(page)).toEqual([]);
  expect(await clippedPlaceholders(page)).toEqual([]);
});
