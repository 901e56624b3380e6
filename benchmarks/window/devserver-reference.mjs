// The reference for the window benchmark: the same page, served by the
// development server from the same library, in headless Chromium at 410 x 700.
// Prints the page's own timings (the marks that "pageTimings" reports) for a
// few loads; the median is the figure.
//   node devserver-reference.mjs <base url> [runs]
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(fileURLToPath(new URL('../../ui/package.json', import.meta.url)));
const { chromium } = require('playwright-core');

const [baseUrl, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 3);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

const results = [];
for (let run = 0; run < runs; run++) {
  const context = await browser.newContext({ viewport: { width: 410, height: 700 } });
  const page = await context.newPage();
  await page.goto(baseUrl);
  await page.waitForFunction(
    () => ['vokel:first-list', 'vokel:library-response-end'].every((n) => performance.getEntriesByName(n).length > 0),
    null,
    { timeout: 120000 },
  );
  results.push(
    await page.evaluate(() => ({
      library: performance.getEntriesByName('vokel:library-response-end')[0]?.startTime ?? -1,
      list: performance.getEntriesByName('vokel:first-list')[0].startTime,
    })),
  );
  await context.close();
}
await browser.close();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
for (const [i, r] of results.entries())
  console.log(`dev server load ${i + 1}: navigation -> first list painted ${r.list.toFixed(0)} ms, whole library received ${r.library.toFixed(0)} ms`);
console.log(`dev server median: first list ${median(results.map((r) => r.list)).toFixed(0)} ms, whole library ${median(results.map((r) => r.library)).toFixed(0)} ms`);
