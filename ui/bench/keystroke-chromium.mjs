// Keystroke -> paint in headless Chromium, for comparison with the plug-in's window
// (keystroke-window.sh runs both on one library). The page must be built with
// VITE_KEYSTROKE_TIMINGS=1; it reports each key in the search box through "pageTimings", which
// the test stand-in of the web view records.
//
//   node bench/keystroke-chromium.mjs BASE_URL [query] [rounds]
//
// Each key is sent with the browser's own key events (the DevTools protocol); key -> paint is the
// page's wall-clock time of the paint after its search minus the time just before the key was
// sent.
import { chromium } from 'playwright-core';
import { installBridgeStandIn } from '../tests/support/bridgeStandIn.mjs';
import { NATIVE_CONTRACT } from '../src/bridge/nativeContract.js';

const [base, query = 'synth layer', roundsText = '3'] = process.argv.slice(2);
const rounds = Number(roundsText);
const PATIENCE = 30000;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const context = await browser.newContext({ viewport: { width: 410, height: 700 } });
const page = await context.newPage();
await page.addInitScript(installBridgeStandIn, NATIVE_CONTRACT);
await page.goto(base);
await page.locator('.pack-row').first().waitFor({ timeout: 300000 });
await page.locator('#search').click();

const reports = () =>
  page.evaluate(() => window.__bridge.events.filter((e) => e.eventId === 'pageTimings' && e.payload?.keystroke).map((e) => e.payload.keystroke));

async function press(char) {
  const before = (await reports()).length;
  const sent = Date.now();
  await page.keyboard.press(char === '\b' ? 'Backspace' : char === ' ' ? 'Space' : char);
  await page.waitForFunction(
    (n) => window.__bridge.events.filter((e) => e.eventId === 'pageTimings' && e.payload?.keystroke).length > n,
    before,
    { timeout: PATIENCE, polling: 5 },
  );
  const report = (await reports())[before];
  return { ...report, keyToPaint: report.paintedAt - sent };
}

// A search that finds nothing shows its empty state only once the clips are searchable.
let zs = 0;
const end = Date.now() + PATIENCE * 10;
for (;;) {
  zs++;
  if ((await press('z')).shown === 'no-results') break;
  if (Date.now() > end) throw new Error('the search never found nothing: the clips did not become searchable');
}
for (let i = 0; i < zs; i++) await press('\b');

const pause = () => new Promise((r) => setTimeout(r, 150));
const typed = [];
const deleted = [];
const loadBefore = (await import('node:fs')).readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log('round key   key->paint  handler->paint (->rendered, ->frame; search)  shown');
for (let round = 1; round <= rounds; round++) {
  const steps = [...[...query].map((c) => [c, typed]), ...[...query].map(() => ['\b', deleted])];
  for (const [char, into] of steps) {
    const r = await press(char);
    into.push(r);
    const name = char === '\b' ? '\\x08' : char;
    console.log(`${String(round).padStart(5)} ${name.padEnd(5)} ${r.keyToPaint.toFixed(1).padStart(8)} ms ${r.fromHandler.toFixed(1).padStart(11)} ms (${r.toRendered.toFixed(1).padStart(5)}, ${r.toFrame.toFixed(1).padStart(5)}; ${(r.search ?? -1).toFixed(1).padStart(5)})   ${r.shown}`);
    await pause();
  }
}
const loadAfter = (await import('node:fs')).readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const summary = (name, rs) => {
  const k = rs.map((r) => r.keyToPaint);
  const h = rs.map((r) => r.fromHandler);
  const t = rs.map((r) => r.toRendered);
  const s = rs.map((r) => r.search ?? -1);
  console.log(
    `${name.padEnd(8)} ${String(rs.length).padStart(3)} keys  key->paint median ${median(k).toFixed(1).padStart(5)} ms, max ${Math.max(...k).toFixed(1).padStart(5)} ms; handler->paint median ${median(h).toFixed(1).padStart(5)} ms, max ${Math.max(...h).toFixed(1).padStart(5)} ms; handler->rendered median ${median(t).toFixed(1).padStart(5)} ms, of it the search ${median(s).toFixed(1).padStart(5)} ms`,
  );
};
console.log(`query ${JSON.stringify(query)}, ${rounds} rounds; load average before ${loadBefore}, after ${loadAfter}`);
summary('typed', typed);
summary('deleted', deleted);
summary('all', [...typed, ...deleted]);
await browser.close();
