// About: versions, system and session from "api/system-info.json"; links through "openUrl".
import { expect, test } from 'vitest';
import { baseUrl, payloads, useBrowser } from '../support/browser';

const { open } = useBrowser();

test("shows the server's system information", async () => {
  const info = await (await fetch(new URL('api/system-info.json', baseUrl()))).json();
  const { page } = await open();
  await page.getByRole('button', { name: 'About' }).click();
  const fact = (key: string) => page.locator(`[data-fact="${key}"] dd`).textContent();
  await expect.poll(() => fact('sessionId')).toBe(info.sessionId);
  expect(await fact('pluginVersion')).toBe(info.pluginVersion);
  expect(await fact('abletonVersion')).toBe(info.abletonVersion === 'unknown' ? 'unknown' : info.abletonVersion);
  expect(await fact('os')).toBe(info.os);
  expect(await fact('cpu')).toBe(info.cpu);
});

test('an unknown host version reads "unknown"', async () => {
  const { page } = await open({
    systemInfo: { abletonVersion: 'unknown', os: 'Mac OS X 14.5', cpu: 'x86_64', pluginVersion: '0.3.37', sessionId: 'abc', hostPid: 1 },
  });
  await page.getByRole('button', { name: 'About' }).click();
  await expect.poll(() => page.locator('[data-fact="abletonVersion"] dd').textContent()).toBe('unknown');
  expect(await page.locator('[data-fact="os"] dd').textContent()).toBe('Mac OS X 14.5');
});

test('help and website links open through openUrl', async () => {
  const { page } = await open();
  await page.getByRole('button', { name: 'About' }).click();
  await page.getByRole('button', { name: 'Help' }).click();
  await page.getByRole('button', { name: 'Vokel website' }).click();
  expect(await payloads(page, 'openUrl')).toEqual([{ url: 'https://vokel.com/help' }, { url: 'https://vokel.com' }]);
});

test('"/" from the about page goes back to the search', async () => {
  const { page } = await open();
  await page.getByRole('button', { name: 'About' }).click();
  await page.locator('.about').waitFor();
  await page.keyboard.press('/');
  await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe('search');
  expect(await payloads(page, 'textInputFocused')).toEqual([{}]);
});
