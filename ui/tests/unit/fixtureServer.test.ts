// The test stand-in must answer like the plug-in's resource provider, or the browser tests prove
// nothing; these cases pin its routing.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { removeEscapeChars, startFixtureServer } from '../support/fixtureServer.mjs';

let server: { url: string; close: () => Promise<void> };
const png = Buffer.from('png-bytes');
beforeAll(async () => {
  const dist = mkdtempSync(join(tmpdir(), 'vokel-ui-'));
  writeFileSync(join(dist, 'index.html'), '<!doctype html>index');
  writeFileSync(join(dist, 'app.js'), 'js');
  server = await startFixtureServer({
    distDir: dist,
    library: () => ({ rootPath: '/lib', packs: [] }),
    files: new Map([
      ['/lib/P/c+1 a.png', png],
      ['/outside.png', png],
    ]),
    hostBpm: 133,
  });
});
afterAll(() => server.close());

const get = async (path: string) => {
  const r = await fetch(server.url + path.replace(/^\//, ''));
  return { status: r.status, type: r.headers.get('content-type'), text: await r.text() };
};

test.each([
  ['a+b%2Bc%2F%C3%A4', 'a b+c/ä'],
  ['%zz%4', '%zz%4'],
])('removeEscapeChars(%j) is %j', (text, plain) => expect(removeEscapeChars(text)).toBe(plain));

test.each([
  ['/', 200, 'text/html'],
  ['/index.html', 200, 'text/html'],
  ['/library/pack-view', 200, 'text/html'],
  ['/app.js', 200, 'text/javascript'],
  ['/missing.js', 404, null],
  ['/API/library.json', 404, null],
  ['/api/covers/%2Flib%2FP%2Fc%2B1%20a.png', 200, 'image/png'],
  ['/api/covers//lib/P/c%2B1+a.png', 200, 'image/png'],
  ['/api/covers//lib/P/c+1+a.png', 404, null],
  ['/api/covers/%2Foutside.png', 404, null],
  ['/api/audio/%2Flib%2FP%2Fc%2B1%20a.png', 200, 'image/png'],
])('%s answers %i %s', async (path, status, type) => {
  const r = await get(path);
  expect(r.status).toBe(status);
  if (type) expect(r.type).toBe(type);
});

test('the settings answer carries the host tempo last', async () => {
  const r = JSON.parse((await get('/api/global-settings.json')).text);
  expect(Object.keys(r)).toEqual(['onboardingCompleted', 'sidebarSide', 'theme', 'language', 'currentHostBpm']);
  expect(r.currentHostBpm).toBe(133);
});
