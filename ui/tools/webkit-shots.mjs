// Screenshots of the built page in WebKitGTK (the plug-in window's engine): starts the test
// stand-in of the resource provider on the fixture library, with two clips of three analysed
// (so the analysis's progress and the not-analysed mark show), and runs webkit_shots.py under
// Xvfb against it.
//
//   node tools/webkit-shots.mjs [OUT_DIR]      (after npm run build; default test-results)
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { fixtureLibrary } from '../tests/support/fixtureLibrary.mjs';
import { startFixtureServer } from '../tests/support/fixtureServer.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] ?? join(here, '..', 'test-results'));
mkdirSync(out, { recursive: true });
const library = fixtureLibrary();
const server = await startFixtureServer({
  distDir: join(here, '..', 'dist'),
  library: () => library,
  analysed: (_, ordinal) => ordinal % 3 !== 0,
  settings: { onboardingCompleted: true, sidebarSide: 'right', theme: 'dark', language: 'en' },
});
const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x1024x24', '/usr/bin/python3', join(here, 'webkit_shots.py'), server.url, out], {
  stdio: 'inherit',
});
const code = await new Promise((r) => child.on('exit', r));
await server.close();
process.exit(code ?? 1);
