// Performance of the library browser in headless Chromium with a generated library of 40,000
// clips, served by the test stand-in of the resource provider (or by the development server
// named in VOKEL_DEVSERVER_URL, whose library is then used as it is).
//
//   node bench/bench.mjs [--elements 40000] [--runs 5] [--against <built page folder>]
//
// With --against, another build of the page (the page before a change, say) is measured in the
// same runs beside this one, served the same library by a second stand-in, the two taking turns
// in each run.
//
// Prints, per run and as medians:
//   nav→list    navigation start → first pack list painted (the page's own "vokel:first-list"
//               mark, set in a task queued from the frame that shows it), from the packs'
//               summary as the plug-in serves it
//   json→search library JSON fully received → every clip searchable (the page's own
//               "vokel:library-searchable" mark: parsed, indexed and primed)
//   keystroke   one search keystroke: input event, search, render, style and layout (ms)
//   key→paint   the same keystrokes typed for real: event to next paint (Event Timing, 8 ms steps)
//   JSON.parse  reference from the same run: parsing the library text once in the page
//   scroll      one scroll step of three screens through a search matching every clip: from
//               the start of the frame that shows the new rows to the end of its work (the
//               list's render, style, layout and paint), median and max (ms); and the rows'
//               waveform requests made meanwhile (the stand-in answers every clip as analysed)
//   rows        list rows in the DOM: after a search matching every clip, and at most while
//               scrolling through all of them
// and the gzipped size of the built script and style sheet.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { chromium } from 'playwright-core';
import { installBridgeStandIn } from '../tests/support/bridgeStandIn.mjs';
import { NATIVE_CONTRACT } from '../src/bridge/nativeContract.js';
import { generateLibrary } from '../tests/support/fixtureLibrary.mjs';
import { startFixtureServer } from '../tests/support/fixtureServer.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, '..', 'dist');
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const elementCount = arg('--elements', 40000);
const runs = arg('--runs', 5);
const against = process.argv.includes('--against') ? process.argv[process.argv.indexOf('--against') + 1] : null;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (x) => x.toFixed(1).padStart(7);

// ---- Bundle size ----------------------------------------------------------------------------
const assets = readdirSync(join(dist, 'assets'));
const size = (ext) => {
  let raw = 0;
  let gz = 0;
  for (const f of assets.filter((a) => a.endsWith(ext))) {
    const b = readFileSync(join(dist, 'assets', f));
    raw += b.length;
    gz += gzipSync(b, { level: 9 }).length;
  }
  return { raw, gz };
};
const js = size('.js');
const css = size('.css');
const fonts = assets.filter((a) => a.endsWith('.woff2')).reduce((n, f) => n + readFileSync(join(dist, 'assets', f)).length, 0);
console.log(`bundle: js ${(js.raw / 1024).toFixed(1)} kB (${(js.gz / 1024).toFixed(1)} kB gzip), css ${(css.raw / 1024).toFixed(1)} kB (${(css.gz / 1024).toFixed(1)} kB gzip), together ${((js.gz + css.gz) / 1024).toFixed(1)} kB gzip; woff2 fonts ${(fonts / 1024).toFixed(1)} kB`);

// ---- Server and browser ---------------------------------------------------------------------
const servers = [];
let baseUrl = process.env.VOKEL_DEVSERVER_URL;
const library = generateLibrary(elementCount);
const serve = async (distDir) => {
  const server = await startFixtureServer({
    distDir,
    // As the plug-in serves it: the packs' summary first, then the whole document.
    packSummary: true,
    library: () => library,
    settings: { onboardingCompleted: true, sidebarSide: 'right', theme: 'dark', language: 'en' },
  });
  servers.push(server);
  return server.url;
};
if (!baseUrl) baseUrl = await serve(dist);
/** The pages measured in each run: this one, and the one given with --against. */
const pages = [['this', baseUrl]];
if (against) pages.push(['against', await serve(against)]);
const server = process.env.VOKEL_DEVSERVER_URL ? null : servers[0];
const libraryBytes = (await (await fetch(new URL('api/library.json', baseUrl))).arrayBuffer()).byteLength;
console.log(`library: ${elementCount} clips in ${library.packs.length} packs, JSON ${(libraryBytes / 1048576).toFixed(1)} MB${server ? '' : ' (server library)'}`);

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

const QUERY = 'warm bass';
const results = { this: [], against: [] };
console.log('run   nav→list json→search keystroke(median,max)   key→paint(median,max)  JSON.parse(ref)  scroll(median,max, waveform requests)  rows(search,scroll)');
for (let run = 0; run < runs; run++) {
  // Taking turns: each page goes first in every other run.
  for (const [label, url] of run % 2 ? [...pages].reverse() : pages) await measure(run, label, url);
}

async function measure(run, label, baseUrl) {
  const context = await browser.newContext({ viewport: { width: 410, height: 700 } });
  const page = await context.newPage();
  await page.addInitScript(installBridgeStandIn, NATIVE_CONTRACT);
  await page.addInitScript(() => {
    window.__timing = { events: [] };
    new PerformanceObserver((l) =>
      window.__timing.events.push(...l.getEntries().map((e) => ({ name: e.name, duration: e.duration, work: e.processingEnd - e.processingStart }))),
    ).observe({ type: 'event', buffered: true, durationThreshold: 16 });
  });
  await page.goto(baseUrl);
  await page.locator('.pack-row').first().waitFor({ timeout: 60000 });
  await page.waitForFunction(
    () => performance.getEntriesByName('vokel:first-list').length > 0 && performance.getEntriesByName('vokel:library-searchable').length > 0,
    null,
    { timeout: 60000 },
  );
  const first = await page.evaluate(() => {
    const lib = performance.getEntriesByType('resource').find((e) => e.name.endsWith('api/library.json'));
    return {
      responseEnd: lib.responseEnd,
      painted: performance.getEntriesByName('vokel:first-list')[0].startTime,
      searchable: performance.getEntriesByName('vokel:library-searchable')[0].startTime,
    };
  });

  // The keystrokes are measured once the clips are searchable (the whole library parsed and
  // indexed): a search that finds nothing shows its empty state only then.
  await page.locator('#search').fill('zzzz');
  await page.locator('[data-empty="no-results"]').waitFor({ timeout: 60000 });
  await page.locator('#search').fill('');
  await page.locator('.pack-row').first().waitFor();

  // Keystrokes measured in the page: the input event, the search over every clip, the render,
  // style and layout, as one synchronous stretch (paint of the ~15 visible rows excluded).
  const keystrokes = await page.evaluate(async (query) => {
    const input = document.getElementById('search');
    input.focus();
    const times = [];
    for (const ch of query) {
      const t0 = performance.now();
      input.value += ch;
      input.dispatchEvent(new InputEvent('input', { bubbles: true, data: ch, inputType: 'insertText' }));
      await Promise.resolve();
      await Promise.resolve();
      document.body.getBoundingClientRect();
      times.push(performance.now() - t0);
    }
    return times;
  }, QUERY);
  const headline = await page.locator('.section-head').allTextContents();
  if (!headline.some((h) => h.startsWith('Clips ('))) throw new Error('the search showed no clips: ' + headline);

  // The same keystrokes typed for real, timed by the browser to the next paint.
  await page.locator('#search').fill('');
  await page.evaluate(() => (window.__timing.events.length = 0));
  await page.locator('#search').focus();
  for (const ch of QUERY) {
    await page.keyboard.type(ch);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  }
  await page.waitForTimeout(200);
  const typed = await page.evaluate(() => window.__timing.events.filter((e) => e.name === 'keydown'));

  // A search that matches every clip, then a scroll through all of them.
  await page.locator('#search').fill('pack');
  await page.locator('.section-head').first().waitFor();
  const rowsAfterSearch = await page.locator('li.vrow').count();
  const scrollMax = await page.evaluate(async () => {
    const list = document.querySelector('.vlist');
    const waveformRequests = () => performance.getEntriesByType('resource').filter((e) => e.name.includes('api/waveforms.json')).length;
    const requestsBefore = waveformRequests();
    let max = 0;
    const frames = [];
    for (let y = 0; y <= list.scrollHeight; y += list.clientHeight * 3) {
      list.scrollTop = y;
      // The scroll event comes in the next frame, before its animation callbacks; the list's own
      // (from its scroll handler) runs after this one, and its render after that. A task queued
      // from here runs once the frame's work is done.
      frames.push(
        await new Promise((resolve) =>
          requestAnimationFrame((start) => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => resolve(performance.now() - start);
            channel.port2.postMessage(0);
          }),
        ),
      );
      await new Promise((r) => requestAnimationFrame(r));
      max = Math.max(max, document.querySelectorAll('li.vrow').length);
    }
    frames.sort((a, b) => a - b);
    return {
      max,
      bottomRow: document.querySelector('li.vrow:last-child')?.getAttribute('aria-posinset'),
      total: document.querySelector('li.vrow')?.getAttribute('aria-setsize'),
      frameMedian: frames[frames.length >> 1],
      frameMax: frames[frames.length - 1],
      waveformRequests: waveformRequests() - requestsBefore,
    };
  });
  // Reference measured in the same page and run: parsing the library JSON text once, the floor
  // of any page that reads this library.
  const parseRef = await page.evaluate(async () => {
    const text = await (await fetch('api/library.json')).text();
    const t0 = performance.now();
    JSON.parse(text);
    return performance.now() - t0;
  });
  const r = {
    parseRef,
    navToList: first.painted,
    jsonToSearch: first.searchable - first.responseEnd,
    keyMedian: median(keystrokes),
    keyMax: Math.max(...keystrokes),
    paintMedian: typed.length ? median(typed.map((e) => e.duration)) : 0,
    paintMax: typed.length ? Math.max(...typed.map((e) => e.duration)) : 0,
    rowsAfterSearch,
    scroll: scrollMax,
  };
  results[label].push(r);
  const scroll = `${fmt(r.scroll.frameMedian)} ms ${fmt(r.scroll.frameMax)} ms ${String(r.scroll.waveformRequests).padStart(4)}`;
  console.log(
    `${String(run + 1).padStart(3)}${pages.length > 1 ? ' ' + label.padEnd(7) : ''} ${fmt(r.navToList)} ms ${fmt(r.jsonToSearch)} ms ${fmt(r.keyMedian)} ms ${fmt(r.keyMax)} ms ${fmt(r.paintMedian)} ms ${fmt(r.paintMax)} ms ${fmt(r.parseRef)} ms  ${scroll}   ${r.rowsAfterSearch}, ${r.scroll.max} (of ${r.scroll.total}, reached row ${r.scroll.bottomRow})`,
  );
  await context.close();
}
for (const [label] of pages) {
  const rs = results[label];
  console.log(
    `median${pages.length > 1 ? ' ' + label.padEnd(7) : ''} ${fmt(median(rs.map((r) => r.navToList)))} ms ${fmt(median(rs.map((r) => r.jsonToSearch)))} ms ${fmt(median(rs.map((r) => r.keyMedian)))} ms ${fmt(Math.max(...rs.map((r) => r.keyMax)))} ms ${fmt(median(rs.map((r) => r.paintMedian)))} ms ${fmt(Math.max(...rs.map((r) => r.paintMax)))} ms ${fmt(median(rs.map((r) => r.parseRef)))} ms  ${fmt(median(rs.map((r) => r.scroll.frameMedian)))} ms ${fmt(Math.max(...rs.map((r) => r.scroll.frameMax)))} ms`,
  );
  const ratio = median(rs.map((r) => r.jsonToSearch / r.parseRef));
  console.log(`json→search against JSON.parse${pages.length > 1 ? ' (' + label + ')' : ''}: ${ratio.toFixed(2)}× (median of the runs' ratios)`);
}
console.log('goals: json→search ≤ 3× JSON.parse; keystroke median ≤ 8 ms; key→paint median ≤ 16 ms; rows in the DOM far below the clip count');
await browser.close();
for (const s of servers) await s.close();
