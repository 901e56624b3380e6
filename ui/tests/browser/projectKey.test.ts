// "Keep key" and the project's key: the switch is the plug-in's setting, the project's key is the
// page's own; every preview is preceded by its shift to the project's key, the playing row and the
// player say what plays, and a drag of a loop carries the same shift.
import type { Page } from 'playwright-core';
import { beforeAll, expect, test } from 'vitest';
import type { LibraryDocument, LibraryElement } from '../../src/bridge/types';
import { clearEvents, dragAsChosen, events, libraryShown, nativeCalls, payloads, played, serverLibrary, useBrowser } from '../support/browser';

const { open } = useBrowser();
let lib: LibraryDocument;
const clip = (name: string): LibraryElement => lib.packs.flatMap((p) => p.elements).find((e) => e.name === name)!;
beforeAll(async () => {
  lib = await serverLibrary();
});

const AM_BASS = 'Bass_Sub_Am_120_Operator';
const KEYLESS_DRUMS = 'Drums_Full_Groove_120_Drum_Rack';
const FSM_BASS = 'Bass_Reese_Fsm_133_Operator';

const row = (page: Page, name: string) => page.locator(`.element-row[data-alc-path="${clip(name).alcPath}"]`);
const keepKey = (page: Page) => page.getByRole('switch', { name: 'Keep key' });

async function openPackOf(page: Page, name: string) {
  const pack = lib.packs.find((p) => p.elements.some((e) => e.name === name))!;
  await page.getByRole('navigation').getByRole('button').first().click(); // the library, in any language
  await page.locator(`.pack-row[data-pack-id="${pack.id}"]`).click();
  await row(page, name).waitFor();
}

/** Waits until the page has sent exactly one preview, of `name`, preceded by its shift. */
const previewed = (page: Page, semitones: number, name: string) =>
  expect
    .poll(async () => (await events(page)).filter((e) => e.eventId === 'setPreviewKeyShift' || e.eventId === 'playElement'))
    .toEqual([
      { eventId: 'setPreviewKeyShift', payload: { semitones } },
      { eventId: 'playElement', payload: played(clip(name)) },
    ]);

test('"Keep key" starts as the settings say (on when they do not), sends setKeepKey and is read again after a reload', async () => {
  const { page, settings } = await open();
  await libraryShown(page);
  await expect.poll(() => keepKey(page).getAttribute('aria-checked')).toBe('true');
  expect(await keepKey(page).getAttribute('title')).toMatch(/^On: previews play at the project’s tempo in the clip’s own key/);

  await keepKey(page).click();
  expect(await keepKey(page).getAttribute('aria-checked')).toBe('false');
  expect(await keepKey(page).getAttribute('title')).toMatch(/^Off: .*the speed changes the pitch/);
  expect(await payloads(page, 'setKeepKey')).toEqual([{ keepKey: false }]);

  // The plug-in saves it and answers it in the settings from then on.
  settings.keepKey = false;
  await page.reload();
  await libraryShown(page);
  await expect.poll(() => keepKey(page).getAttribute('aria-checked')).toBe('false');
  expect(await payloads(page, 'setKeepKey')).toEqual([]);
});

test('with project key Cm each preview is preceded by its shift, and the playing row and the player say what plays', async () => {
  const { page } = await open();
  await libraryShown(page);
  await page.getByLabel('Project key').selectOption('Cm');
  await openPackOf(page, AM_BASS);
  await clearEvents(page);

  // A click (with auto-audition), then the arrow keys (auto-audition) and Space.
  await row(page, AM_BASS).locator('.name').click();
  await previewed(page, 3, AM_BASS);
  const rowMark = row(page, AM_BASS).locator('.key-change');
  const playerMark = page.locator('.player-head .key-change');
  await expect.poll(() => rowMark.textContent()).toBe('Am → Cm, +3');
  expect(await rowMark.getAttribute('aria-label')).toBe('A minor, played in C minor: 3 semitones up');
  expect(await playerMark.textContent()).toBe('Am → Cm, +3');
  await page.screenshot({ path: 'test-results/project-key-playing.png' });

  await clearEvents(page);
  await page.keyboard.press('ArrowDown');
  await previewed(page, 0, KEYLESS_DRUMS);
  await expect.poll(() => page.locator('.key-change').count()).toBe(0);

  // The tritone goes down.
  await openPackOf(page, FSM_BASS);
  await row(page, FSM_BASS).locator('.name').click();
  await clearEvents(page);
  await page.keyboard.press(' ');
  await page.keyboard.press(' ');
  await previewed(page, -6, FSM_BASS);
  await expect.poll(() => playerMark.textContent()).toBe('F♯m → Cm, −6');

  // The project's key is the page's own, kept across a reload; with "Keep key" off nothing moves.
  await page.reload();
  await libraryShown(page);
  await expect.poll(() => page.getByLabel('Project key').inputValue()).toBe('Cm');
  await keepKey(page).click();
  await openPackOf(page, AM_BASS);
  await clearEvents(page);
  await row(page, AM_BASS).locator('.name').click();
  await previewed(page, 0, AM_BASS);
  expect(await page.locator('.key-change').count()).toBe(0);
});

test('German: the switch, the picker and the shift are named in German', async () => {
  const { page } = await open({ settings: { language: 'de' } });
  await libraryShown(page);
  expect(await page.locator('.switch.keep-key').textContent()).toBe('Tonart halten');
  const picker = page.getByLabel('Projekt-Tonart');
  expect(await picker.locator('option').first().textContent()).toBe('Keine');
  expect(await picker.locator('option[value="Fsm"]').getAttribute('aria-label')).toBe('fis-Moll');
  await picker.selectOption('Cm');
  await openPackOf(page, AM_BASS);
  await row(page, AM_BASS).locator('.name').click();
  const mark = row(page, AM_BASS).locator('.key-change');
  await expect.poll(() => mark.textContent()).toBe('Am → Cm, +3');
  expect(await mark.getAttribute('aria-label')).toBe('a-Moll, gespielt in c-Moll: 3 Halbtöne höher');
  await page.screenshot({ path: 'test-results/de-project-key-playing.png' });
});

test('a drag asks for the loop moved as its preview is, and again when the key or "Keep key" changes', async () => {
  const { page } = await open({ initScript: dragAsChosen('audio') });
  await libraryShown(page);
  await openPackOf(page, AM_BASS);
  const el = clip(AM_BASS);
  const steps: [string, () => Promise<unknown>, object][] = [
    ['project key Cm', () => page.getByLabel('Project key').selectOption('Cm'), { semitones: 3, key: 'Cm' }],
    ['project key C, the relative major', () => page.getByLabel('Project key').selectOption('C'), { semitones: 0, key: 'Am' }],
    ['project key A, whose relative is F♯m', () => page.getByLabel('Project key').selectOption('A'), { semitones: -3, key: 'F#m' }],
    ['"Keep key" off', () => keepKey(page).click(), { semitones: 0 }],
  ];
  for (const [what, change, moved] of steps) {
    await change();
    // A press asks for the files of a drag that may follow (the newest request names them).
    await row(page, AM_BASS).locator('.name').click();
    await expect
      .poll(async () => (await nativeCalls(page, 'prepareDrag')).at(-1)?.params[0], { message: what })
      .toEqual({ elements: [{ alcPath: el.alcPath, renders: el.renders, ...moved }], as: 'audio' });
  }
});

test.each([
  ['its own key', 'Fsm', 'Fsm', null],
  ['no key, as chosen', '', '', null],
  ['a key the page does not know, as none', 'H#', '', null],
  ['no key yet: the user’s last choice, which it then keeps', undefined, 'Cm', 'Cm'],
] as const)('inside the plug-in, an instance with %s shows it', async (_, kept, shown, sent) => {
  const pluginState = { volume: 1, previewBpm: 120, hostPlaying: false, ...(kept === undefined ? {} : { projectKey: kept }) };
  const { page } = await open({
    initScript: `window.__bridge.userData = { projectKey: 'Cm' }; window.__bridge.pluginState = ${JSON.stringify(pluginState)};`,
  });
  await libraryShown(page);
  await expect.poll(() => nativeCalls(page, 'getPluginState')).toHaveLength(1);
  await expect.poll(() => page.getByLabel('Project key').inputValue()).toBe(shown);
  await expect.poll(() => payloads(page, 'setProjectKey')).toEqual(sent === null ? [] : [{ projectKey: sent }]);
});

test('a key picked is kept by the instance and becomes the user’s last choice', async () => {
  const { page } = await open({
    initScript: `window.__bridge.userData = { projectKey: 'Cm' };
      window.__bridge.pluginState = { volume: 1, previewBpm: 120, hostPlaying: false, projectKey: 'Am' };`,
  });
  await libraryShown(page);
  await expect.poll(() => page.getByLabel('Project key').inputValue()).toBe('Am');
  await clearEvents(page);
  for (const [picked, sent] of [['Eb', 'Eb'], ['', '']] as const) {
    await page.getByLabel('Project key').selectOption(picked);
    await expect.poll(() => payloads(page, 'setProjectKey')).toContainEqual({ projectKey: sent });
    // The window's own state is saved a moment after any change too, so look for the key's update.
    const keyUpdates = async () =>
      (await nativeCalls(page, 'updateUserData'))
        .map((c) => c.params[0] as { set?: Record<string, unknown> })
        .filter((p) => p.set !== undefined && 'projectKey' in p.set);
    await expect.poll(async () => (await keyUpdates()).at(-1)).toEqual({ set: { projectKey: sent === '' ? null : sent } });
  }
});
