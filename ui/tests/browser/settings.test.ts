// The global settings: theme, sidebar side and language are honoured; the onboarding runs while
// "onboardingCompleted" is false and ends with "completeOnboarding".
import { expect, test } from 'vitest';
import { dragAsChosen, emit, libraryShown, payloads, useBrowser } from '../support/browser';

const { open } = useBrowser();

const background = (page: import('playwright-core').Page) =>
  page.evaluate(() => getComputedStyle(document.body).backgroundColor);

test.each([
  ['dark', 'dark', 'rgb(21, 21, 23)'],
  ['light', 'light', 'rgb(247, 247, 248)'],
  ['sepia', 'dark', 'rgb(21, 21, 23)'],
])('theme "%s" shows the %s theme', async (theme, shown, colour) => {
  const { page } = await open({ settings: { theme } });
  await libraryShown(page);
  await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe(shown);
  expect(await background(page)).toBe(colour);
});

test.each([
  ['left', 'left'],
  ['right', 'right'],
  ['middle', 'right'],
])('sidebar side "%s" puts the sidebar on the %s', async (sidebarSide, side) => {
  const { page } = await open({ settings: { sidebarSide } });
  await libraryShown(page);
  await expect.poll(() => page.locator('.app').getAttribute('class')).toContain(`sidebar-${side}`);
  const nav = (await page.getByRole('navigation').boundingBox())!;
  const main = (await page.locator('main').boundingBox())!;
  if (side === 'left') expect(nav.x + nav.width).toBeLessThanOrEqual(main.x);
  else expect(main.x + main.width).toBeLessThanOrEqual(nav.x);
  expect(nav.width + main.width).toBe(410);
});

test.each([
  ['de', 'de', 'Packs und Clips suchen', 'Bibliothek'],
  ['en', 'en', 'Search packs and clips', 'Library'],
  ['fr', 'en', 'Search packs and clips', 'Library'],
  [5, 'en', 'Search packs and clips', 'Library'],
])('language %j shows %s texts', async (language, lang, placeholder, library) => {
  const { page } = await open({ settings: { language } });
  await libraryShown(page);
  await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe(lang);
  expect(await page.locator('#search').getAttribute('placeholder')).toBe(placeholder);
  expect(await page.getByRole('navigation').getByRole('button').first().getAttribute('aria-label')).toBe(library);
});

test('German texts reach counts, the player and the about page', async () => {
  const { page } = await open({ settings: { language: 'de' } });
  await libraryShown(page);
  expect(await page.locator('.pack-row .count').first().textContent()).toMatch(/^\d+ Clips?$/);
  expect(await page.getByRole('switch').first().textContent()).toBe('Auto-Vorhören');
  expect(await page.locator('.switch.drag-as').textContent()).toBe('Audio ziehen');
  await page.getByRole('button', { name: 'Info' }).click();
  expect(await page.locator('.about h1').textContent()).toBe('Info');
  expect(await page.locator('[data-fact="sessionId"] dt').textContent()).toBe('Sitzungs-ID');
});

test('the onboarding runs when it was not completed and ends with completeOnboarding', async () => {
  const { page } = await open({ settings: { onboardingCompleted: false } });
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  expect(await dialog.locator('h2').textContent()).toBe('Welcome to Vokel');
  // Keys belong to the tour while it is open.
  await page.keyboard.press('ArrowDown');
  expect(await payloads(page, 'playElement')).toEqual([]);
  await dialog.getByRole('button', { name: 'Next' }).click();
  expect(await dialog.locator('h2').textContent()).toBe('Audition with the keyboard');
  await dialog.getByRole('button', { name: 'Back' }).click();
  expect(await dialog.locator('h2').textContent()).toBe('Welcome to Vokel');
  await dialog.getByRole('button', { name: 'Next' }).click();
  await dialog.getByRole('button', { name: 'Next' }).click();
  expect(await dialog.locator('h2').textContent()).toBe('Drag into your set');
  // The test server says Linux: a drag carries audio unless the user chose otherwise.
  expect(await dialog.locator('p#onboarding-body').textContent()).toMatch(/^Drag a clip onto a track in your DAW: it arrives as a WAV file/);
  expect(await payloads(page, 'completeOnboarding')).toEqual([]);
  await dialog.getByRole('button', { name: 'Get started' }).click();
  expect(await dialog.count()).toBe(0);
  expect(await payloads(page, 'completeOnboarding')).toEqual([{}]);
});

test('skipping the onboarding completes it as well', async () => {
  const { page } = await open({ settings: { onboardingCompleted: false, language: 'de' } });
  await page.getByRole('dialog').getByRole('button', { name: 'Überspringen' }).click();
  expect(await payloads(page, 'completeOnboarding')).toEqual([{}]);
  expect(await page.getByRole('dialog').count()).toBe(0);
});

test('no onboarding once it was completed', async () => {
  const { page } = await open({ settings: { onboardingCompleted: true } });
  await libraryShown(page);
  expect(await page.getByRole('dialog').count()).toBe(0);
});

test("the server's own settings answer is read", async () => {
  const answer = await (await fetch(new URL('api/global-settings.json', (await import('../support/browser')).baseUrl()))).json();
  const { page } = await open({ serverSettings: true });
  await libraryShown(page);
  await expect
    .poll(() => page.evaluate(() => document.documentElement.dataset.theme))
    .toBe(answer.theme === 'light' ? 'light' : 'dark');
  expect(await page.getByRole('dialog').count()).toBe(answer.onboardingCompleted === true ? 0 : 1);
});

test.each([
  ['Linux', null, true],
  ['Mac OSX 14.5', null, false],
  ['Windows 11', null, false],
  ['Linux', 'clip', false],
  ['Windows 11', 'audio', true],
] as const)('on %j with %j chosen, "Drag audio" is on: %s', async (os, chosen, on) => {
  const { page } = await open({ systemInfo: { os }, initScript: chosen ? dragAsChosen(chosen) : undefined });
  await libraryShown(page);
  const toggle = page.getByRole('switch', { name: 'Drag audio' });
  // The system information comes after the first list.
  await page.getByRole('button', { name: 'About' }).click();
  await expect.poll(() => page.locator('[data-fact="os"] dd').textContent()).toBe(os);
  expect(await toggle.getAttribute('aria-checked')).toBe(String(on));
  expect(await toggle.getAttribute('title')).toMatch(on ? /^On: a drag carries the loop as a WAV file/ : /^Off: a drag carries the clip file \(\.alc\)/);
});

test('a setting changed in another window ("globalSettingsChanged") shows at once; an odd event changes nothing', async () => {
  const { page } = await open({ settings: { onboardingCompleted: false, keepKey: true } });
  await page.getByRole('dialog').waitFor();
  const keepKey = page.getByRole('switch', { name: 'Keep key' });

  for (const odd of [null, [1, 2], 'light', 5]) await emit(page, 'globalSettingsChanged', odd);
  await emit(page, 'globalSettingsChanged', { onboardingCompleted: false, sidebarSide: 'right', theme: 'dark', language: 'en', keepKey: true });
  expect(await page.getByRole('dialog').count()).toBe(1);

  // The tour was completed and the rest changed in another instance's window.
  await emit(page, 'globalSettingsChanged', { onboardingCompleted: true, sidebarSide: 'left', theme: 'light', language: 'de', keepKey: false });
  await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
  await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
  expect(await page.locator('.app').getAttribute('class')).toContain('sidebar-left');
  expect(await page.evaluate(() => document.documentElement.lang)).toBe('de');
  expect(await page.getByRole('switch', { name: 'Tonart halten' }).getAttribute('aria-checked')).toBe('false');

  // This window's own switch, then another window's change of it again.
  await emit(page, 'globalSettingsChanged', { onboardingCompleted: true, sidebarSide: 'right', theme: 'dark', language: 'en', keepKey: false });
  await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe('en');
  await keepKey.click();
  expect(await keepKey.getAttribute('aria-checked')).toBe('true');
  expect(await payloads(page, 'setKeepKey')).toEqual([{ keepKey: true }]);
  await emit(page, 'globalSettingsChanged', { onboardingCompleted: true, sidebarSide: 'right', theme: 'dark', language: 'en', keepKey: false });
  await expect.poll(() => keepKey.getAttribute('aria-checked')).toBe('false');
  expect(await payloads(page, 'completeOnboarding')).toEqual([]);
});
