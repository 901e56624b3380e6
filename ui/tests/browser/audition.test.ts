// Auditioning: the exact "playElement", "stopPlayback" and "setVolume" payloads, the playing mark
// driven by "playbackProgress" and cleared by "playbackStopped", the waveform fetched once
// playback starts, and the preview tempo from the settings, "bpmChanged" and "bpmMismatch".
import type { Page } from 'playwright-core';
import { beforeAll, expect, test } from 'vitest';
import type { LibraryDocument, LibraryElement } from '../../src/bridge/types';
import { clipTitle } from '../../src/library/clipName';
import { clearEvents, emit, nativeCalls, payloads, played, serverLibrary, setPeaks, useBrowser } from '../support/browser';

const { open } = useBrowser();
let lib: LibraryDocument;
let pack: LibraryDocument['packs'][number];
beforeAll(async () => {
  lib = await serverLibrary();
  pack = lib.packs.find((p) => p.elements.length >= 2)!;
});

const row = (page: Page, el: LibraryElement) => page.locator(`.element-row[data-alc-path="${el.alcPath}"]`);

async function openPack(page: Page) {
  await page.locator(`.pack-row[data-pack-id="${pack.id}"]`).click();
  await page.locator('.element-row').first().waitFor();
  await clearEvents(page);
}

test('the play button sends playElement with the renders object exactly as the library gives it', async () => {
  const { page } = await open();
  await openPack(page);
  for (const el of pack.elements.slice(0, 2)) {
    await row(page, el).locator(`.row-play[title=\"Play ${el.name}\"]`).click();
  }
  expect(await payloads(page, 'playElement')).toEqual(pack.elements.slice(0, 2).map(played));
  // The object goes back with its members in the document's order (ascending tempo).
  const sent = (await payloads(page, 'playElement')) as { renders: Record<string, string> }[];
  expect(Object.keys(sent[0].renders)).toEqual(Object.keys(pack.elements[0].renders));
});

test('clicking a clip auditions it when auto-audition is on', async () => {
  const { page } = await open();
  await openPack(page);
  const el = pack.elements[1];
  await row(page, el).locator('.name').click();
  expect(await payloads(page, 'playElement')).toEqual([played(el)]);
  await page.getByRole('switch', { name: 'Auto-audition' }).click();
  await row(page, pack.elements[0]).locator('.name').click();
  expect(await payloads(page, 'playElement')).toHaveLength(1);
});

test('progress marks the playing clip, the waveform comes once playback starts, playbackStopped clears it', async () => {
  const { page } = await open();
  await openPack(page);
  const el = pack.elements[0];
  const peaks = Array.from({ length: 128 }, (_, i) => (i % 16) / 16);
  await setPeaks(page, peaks);
  await row(page, el).locator(`.row-play[title=\"Play ${el.name}\"]`).click();
  // Nothing asked for before the plug-in reports playback.
  expect(await nativeCalls(page, 'getWaveformPeaks')).toEqual([]);

  await emit(page, 'playbackProgress', { progress: 0.25 });
  await expect.poll(() => nativeCalls(page, 'getWaveformPeaks')).toEqual([{ name: 'getWaveformPeaks', params: [] }]);
  await expect.poll(() => page.locator('.player .waveform').getAttribute('data-peaks')).toBe('128');
  const playing = row(page, el);
  expect(await playing.getAttribute('class')).toContain('is-playing');
  expect(await playing.locator(`.row-play[title=\"Stop ${el.name}\"]`).count()).toBe(1);
  expect(await page.locator('#wf-played rect').getAttribute('width')).toBe('32');

  await emit(page, 'playbackProgress', { progress: 0.5 });
  await expect.poll(() => page.locator('#wf-played rect').getAttribute('width')).toBe('64');
  // Progress moves the player's waveform only: the list holds no progress of its own.
  expect(await page.locator('.vlist [style*="scaleX"], .vlist .row-progress').count()).toBe(0);

  await emit(page, 'playbackStopped');
  await expect.poll(() => page.locator('.element-row.is-playing').count()).toBe(0);
  expect(await page.locator('.player svg.waveform').count()).toBe(0);
  // Progress after the stop marks nothing.
  await emit(page, 'playbackProgress', { progress: 0.6 });
  expect(await page.locator('.element-row.is-playing').count()).toBe(0);
});

test('an empty peaks answer is asked again at the next progress event', async () => {
  const { page } = await open();
  await openPack(page);
  await row(page, pack.elements[0]).locator('.row-play[data-action="play"]').click();
  await emit(page, 'playbackProgress', { progress: 0.1 });
  await expect.poll(async () => (await nativeCalls(page, 'getWaveformPeaks')).length).toBe(1);
  await setPeaks(page, [0.5, 1, 0.5, 0.25]);
  await emit(page, 'playbackProgress', { progress: 0.2 });
  await expect.poll(() => page.locator('.player .waveform').getAttribute('data-peaks')).toBe('4');
  expect(await nativeCalls(page, 'getWaveformPeaks')).toHaveLength(2);
});

test('the stop buttons send stopPlayback', async () => {
  const { page } = await open();
  await openPack(page);
  const el = pack.elements[0];
  await row(page, el).locator(`.row-play[title=\"Play ${el.name}\"]`).click();
  await row(page, el).locator(`.row-play[title=\"Stop ${el.name}\"]`).click();
  await page.locator('.player-play').click(); // plays the selected clip again
  await page.locator('.player-play').click(); // and stops it
  expect((await payloads(page, 'playElement')).length).toBe(2);
  expect(await payloads(page, 'stopPlayback')).toEqual([{}, {}]);
});

test('the volume slider sends setVolume with the value', async () => {
  const { page } = await open();
  await openPack(page);
  const slider = page.getByRole('slider', { name: 'Preview volume' });
  expect(await slider.inputValue()).toBe('0.8');
  await slider.focus();
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await slider.fill('0.35');
  expect(await payloads(page, 'setVolume')).toEqual([{ volume: 0.79 }, { volume: 0.78 }, { volume: 0.35 }]);
  // Keys on the slider belong to the slider: nothing else was played or stopped.
  expect(await payloads(page, 'playElement')).toEqual([]);
});

const tempoText = (page: Page) => page.locator('.player .tempo-value').textContent();

test('the preview tempo comes from currentHostBpm and follows bpmChanged', async () => {
  const { page } = await open({ settings: { currentHostBpm: 133 } });
  await expect.poll(() => tempoText(page)).toBe('133 BPM');
  await emit(page, 'bpmChanged', { bpm: 145 });
  await expect.poll(() => tempoText(page)).toBe('145 BPM');
  expect(await page.locator('.notice').count()).toBe(0);
});

test('bpmMismatch explains which render plays and that it is resampled to the host tempo', async () => {
  let hostBpm = 120;
  const { page } = await open({ settings: { keepKey: false } });
  let held: Promise<void> | null = null; // while set, settings answers wait for it
  let answered = 0;
  await page.route('**/api/global-settings.json', async (r) => {
    const bpm = hostBpm;
    if (held) await held;
    await r.fulfill({ json: { onboardingCompleted: true, sidebarSide: 'right', theme: 'dark', language: 'en', keepKey: false, currentHostBpm: bpm } });
    answered++;
  });
  await expect.poll(() => tempoText(page)).toBe('120 BPM');
  hostBpm = 128;
  await emit(page, 'bpmMismatch');
  const notice = page.locator('.notice');
  await notice.waitFor();
  expect(await notice.locator('p').textContent()).toBe(
    "The host's tempo is not one of the render tempos (120, 133, 145 BPM). Previews use the render chosen for the host's last standard tempo (120 BPM until there was one) and, while the host plays, are resampled to its tempo, so their pitch moves with it. With the host stopped they play at the render's own tempo.",
  );
  await expect.poll(() => tempoText(page)).toBe('128 BPM');
  expect(await page.locator('.player .tempo.is-mismatch').count()).toBe(1);

  await notice.getByRole('button', { name: 'Dismiss' }).click();
  expect(await notice.count()).toBe(0);

  // A tempo change that overtakes the mismatch's settings answer wins over that older answer.
  let release = () => {};
  held = new Promise((resolve) => (release = resolve));
  const before = answered;
  await emit(page, 'bpmMismatch');
  await notice.waitFor();
  await emit(page, 'bpmChanged', { bpm: 133 });
  await expect.poll(() => notice.count()).toBe(0);
  held = null;
  release();
  await expect.poll(() => answered).toBe(before + 1);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  expect(await tempoText(page)).toBe('133 BPM');
  expect(await page.locator('.player .tempo.is-mismatch').count()).toBe(0);
});

test.each([
  [true, "stretched to the host's tempo in their own key"],
  [false, 'resampled to its tempo, so their pitch moves with it'],
])('a host tempo off the standard ones at start is marked as a mismatch (keep key %s: %s)', async (keepKey, says) => {
  const { page } = await open({ settings: { currentHostBpm: 97, keepKey } });
  await expect.poll(() => tempoText(page)).toBe('97 BPM');
  expect(await page.locator('.player .tempo').getAttribute('title')).toContain(says);
});

test.each([
  ['the player button', async (page: Page) => page.locator('.player-play').click()],
  ['Esc on the list', async (page: Page) => page.keyboard.press('Escape')],
])('a page opened while a preview plays shows it, its progress and waveform, and stops it with %s', async (_, stopIt) => {
  const el = pack.elements[1];
  const state = { playing: true, progress: 0.5, alcPath: el.alcPath, name: el.name, peaks: [0.2, 0.9, 0.4, 0.6] };
  const { page } = await open({ initScript: `window.__bridge.playbackState = ${JSON.stringify(state)};` });
  // By its title, as the list shows it; the full name is the tooltip.
  await expect.poll(() => page.locator('.player-name').textContent()).toBe(clipTitle(el));
  expect(await page.locator('.player-name').getAttribute('title')).toBe(el.name);
  expect(clipTitle(el)).not.toBe(el.name);
  expect(await page.locator('.player').getAttribute('class')).toContain('is-playing');
  expect(await page.locator('.player .waveform').getAttribute('data-peaks')).toBe('4');
  expect(await page.locator('#wf-played rect').getAttribute('width')).toBe('2');
  expect(await page.locator('.player-play').getAttribute('aria-label')).toBe(`Stop ${el.name}`);
  // The waveform came with the state: progress events do not ask for it again.
  await emit(page, 'playbackProgress', { progress: 0.6 });
  await emit(page, 'playbackProgress', { progress: 0.7 });
  expect(await nativeCalls(page, 'getWaveformPeaks')).toEqual([]);

  await clearEvents(page);
  await stopIt(page);
  expect(await payloads(page, 'stopPlayback')).toEqual([{}]);
  await expect.poll(() => page.locator('.player-name').textContent()).toBe('Nothing playing');
});

test('a preview the library does not hold is shown by the name the plug-in gives', async () => {
  const state = { playing: true, progress: 0.1, alcPath: '/elsewhere/Gone.alc', name: 'Gone Loop', peaks: [] };
  const { page } = await open({ initScript: `window.__bridge.playbackState = ${JSON.stringify(state)};` });
  await expect.poll(() => page.locator('.player-name').textContent()).toBe('Gone Loop');
  expect(await page.locator('.player-play').isDisabled()).toBe(false);
  // Esc stops rather than going back while something plays; then it goes back again.
  await page.keyboard.press('Escape');
  expect(await payloads(page, 'stopPlayback')).toEqual([{}]);
});
