// Screenshots at the window's size in both themes and on both sidebar sides (kept in
// test-results/ as artefacts), and an accessibility check with axe-core in each.
import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';
import { expect, test } from 'vitest';
import { emit, libraryShown, useBrowser } from '../support/browser';

const { open } = useBrowser();
const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

async function seriousViolations(page: Page) {
  await page.addScriptTag({ path: axePath });
  const result = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (c: unknown, o: unknown) => Promise<{ violations: { id: string; impact: string; nodes: { target: string[] }[] }[] }> } }).axe;
    return axe.run(document, { resultTypes: ['violations'] });
  });
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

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
  await page.locator('.element-row').nth(1).locator('.name').click();
  await emit(page, 'playbackProgress', { progress: 0.4 });
  await page.locator('.player svg.waveform').waitFor();
  await page.locator('.element-row').nth(3).locator('.row-fav[title=\"Add to favourites\"]').click();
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
