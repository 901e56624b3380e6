import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { launch, openPage } from '../support/browser';

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(() => browser?.close());

test('smoke', async () => {
  const { page, context, errors } = await openPage(browser);
  await page.locator('.pack-row').first().waitFor();
  await page.screenshot({ path: 'test-results/smoke.png' });
  await page.locator('.pack-row').first().click();
  await page.locator('.element-row').first().waitFor();
  await page.screenshot({ path: 'test-results/smoke-pack.png' });
  expect(errors).toEqual([]);
  await context.close();
});
