// Shared set-up for the browser tests: Debian's Chromium through playwright-core, one browser per
// test file, a fresh context (so fresh localStorage) per page.
import { chromium, type Browser, type BrowserContext, type Page, type Route } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect, inject } from 'vitest';
import { installBridgeStandIn } from './bridgeStandIn.mjs';
import { NATIVE_CONTRACT } from '../../src/bridge/nativeContract.js';

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export const baseUrl = (): string => inject('baseUrl');

export function launch(): Promise<Browser> {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

export interface BridgeEvent {
  eventId: string;
  payload: unknown;
}

export interface OpenOptions {
  /** Replaces the settings answer (merged over a finished onboarding, dark, right, en, 120). */
  settings?: Record<string, unknown>;
  /** Use the server's own settings answer unchanged. */
  serverSettings?: boolean;
  /** Replaces the library answer: a document, or an HTTP status for a failing answer. */
  library?: unknown;
  libraryStatus?: number;
  /** Holds the library answer until this settles (the packs' summary is answered at once). */
  libraryGate?: Promise<unknown>;
  /** Answers each library request itself (in place of the server; no packs' summary). */
  libraryRoute?: (route: Route) => unknown;
  systemInfo?: Record<string, unknown>;
  /** No stand-in of the web view: the page as in a plain browser. */
  plainBrowser?: boolean;
  /** Extra script run before the page's own (after the bridge stand-in). */
  initScript?: string;
  /** Run before the page is opened: routes of the test's own. */
  beforeOpen?: (page: Page) => Promise<unknown>;
  width?: number;
  height?: number;
}

export interface OpenedPage {
  context: BrowserContext;
  page: Page;
  /** Script errors the page raised; a test ends with none. */
  errors: string[];
  /** The settings answer, read at each request: a test changes it as the plug-in would (unless
   * `serverSettings`). */
  settings: Record<string, unknown>;
}

export async function openPage(browser: Browser, o: OpenOptions = {}): Promise<OpenedPage> {
  const context = await browser.newContext({ viewport: { width: o.width ?? 410, height: o.height ?? 700 } });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (!o.plainBrowser) await page.addInitScript(installBridgeStandIn, NATIVE_CONTRACT);
  if (o.initScript) await page.addInitScript(o.initScript);
  const settings: Record<string, unknown> = {
    onboardingCompleted: true,
    sidebarSide: 'right',
    theme: 'dark',
    language: 'en',
    currentHostBpm: 120,
    ...o.settings,
  };
  if (!o.serverSettings) await page.route('**/api/global-settings.json', (r) => r.fulfill({ json: settings }));
  if (o.library !== undefined || o.libraryStatus !== undefined || o.libraryRoute) {
    const answer = o.libraryRoute;
    await page.route('**/api/library.json', (r) =>
      answer ? answer(r) : o.libraryStatus ? r.fulfill({ status: o.libraryStatus, body: '' }) : r.fulfill({ json: o.library }),
    );
    // No summary of the server's own library beside a library of the test's.
    await page.route('**/api/library-packs.json', (r) => r.fulfill({ status: 404, body: '' }));
  } else if (o.libraryGate) {
    const gate = o.libraryGate;
    await page.route('**/api/library.json', async (r) => {
      await gate;
      await r.continue();
    });
  }
  if (o.systemInfo) await page.route('**/api/system-info.json', (r) => r.fulfill({ json: o.systemInfo }));
  await o.beforeOpen?.(page);
  await page.goto(baseUrl());
  return { context, page, errors, settings };
}

/** The events the page sent (only those named `eventId`, when given). Unnamed, the list leaves out
 * "pageTimings": the page's one report of how it opened, sent once the whole library can be
 * searched, which may come after a test has begun and belongs to none of its steps. */
export const events = (page: Page, eventId?: string): Promise<BridgeEvent[]> =>
  page.evaluate((id) => {
    const all = (window as unknown as { __bridge: { events: BridgeEvent[] } }).__bridge.events;
    return all.filter((e) => (id ? e.eventId === id : e.eventId !== 'pageTimings'));
  }, eventId);

/** The native functions the page called (only those named `name`, when given). */
export const nativeCalls = (page: Page, name?: string): Promise<{ name: string; params: unknown[] }[]> =>
  page.evaluate(
    (n) =>
      (window as unknown as { __bridge: { calls: { name: string; params: unknown[] }[] } }).__bridge.calls.filter(
        (c) => !n || c.name === n,
      ),
    name,
  );

/** Whether every native call the page made has been answered. */
export const nativeCallsAnswered = (page: Page): Promise<boolean> =>
  page.evaluate(() => (window as unknown as { __bridge: { pending: number } }).__bridge.pending === 0);

export const clearEvents = (page: Page) =>
  page.evaluate(() => {
    (window as unknown as { __bridge: { events: unknown[]; calls: unknown[] } }).__bridge.events.length = 0;
    (window as unknown as { __bridge: { events: unknown[]; calls: unknown[] } }).__bridge.calls.length = 0;
  });

/** Sends an event from the "plug-in" to the page. */
export const emit = (page: Page, eventId: string, payload?: unknown) =>
  page.evaluate(
    ([id, p]) => (window as unknown as { __bridge: { emit: (i: unknown, p: unknown) => void } }).__bridge.emit(id, p),
    [eventId, payload] as const,
  );

export const setPeaks = (page: Page, peaks: number[]) =>
  page.evaluate((p) => {
    (window as unknown as { __bridge: { peaks: number[] } }).__bridge.peaks = p;
  }, peaks);

/** The library document as the server answers it. */
export async function serverLibrary(): Promise<import('../../src/bridge/types').LibraryDocument> {
  const response = await fetch(new URL('api/library.json', baseUrl()));
  return (await response.json()) as import('../../src/bridge/types').LibraryDocument;
}

declare module 'vitest' {
  export interface ProvidedContext {
    baseUrl: string;
  }
}

/** Registers a browser for the test file and closes every page a test opened, failing the test
 * if the page raised a script error. */
export function useBrowser() {
  let browser: Browser;
  const opened: OpenedPage[] = [];
  beforeAll(async () => {
    browser = await launch();
  });
  afterEach(async () => {
    for (const o of opened.splice(0)) {
      const errors = o.errors.slice();
      await o.context.close();
      expect(errors).toEqual([]);
    }
  });
  afterAll(() => browser?.close());
  return {
    open: async (o?: OpenOptions) => {
      const r = await openPage(browser, o);
      opened.push(r);
      return r;
    },
  };
}

/** Waits until the library has been shown (a pack row or an empty state). */
export const libraryShown = (page: Page) => page.locator('.pack-row, [data-empty]:not([data-empty="loading"])').first().waitFor();

/** An init script for a page whose user chose what a drag carries (the default depends on the
 * operating system, which the test server says is Linux). */
export const dragAsChosen = (kind: 'clip' | 'audio') => `localStorage.setItem('vokel.dragAs', '"${kind}"');`;

/** Only the payloads of the recorded events named `eventId`. */
export const payloads = async (page: Page, eventId: string) => (await events(page, eventId)).map((e) => e.payload);

/** The "playElement" payload of a clip: its renders object exactly as the library gives it, and
 * who it is. */
export const played = (el: import('../../src/bridge/types').LibraryElement) => ({
  renders: el.renders,
  alcPath: el.alcPath,
  name: el.name,
});
