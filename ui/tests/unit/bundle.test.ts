// The built page as the plug-in serves it. JUCE's resource handler answers with a bare MIME
// type ("text/javascript", "text/css"), and WebKitGTK then decodes scripts and style sheets as
// Latin-1: any UTF-8 byte in them turns "·" into "Â·" and breaks regular expressions such as
// /ß/. The build writes ASCII only (esbuild's \u escapes); this keeps it so.
import { readdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { gzipSync } from 'node:zlib';
import { describe, expect, test } from 'vitest';

const dist = resolve(__dirname, '../../dist');
const textAssets = readdirSync(resolve(dist, 'assets'))
  .filter((name) => name.endsWith('.js') || name.endsWith('.css'))
  .map((name) => `assets/${name}`);

describe('built bundle', () => {
  test('has a script and a style sheet', () => {
    expect(textAssets.some((name) => name.endsWith('.js'))).toBe(true);
    expect(textAssets.some((name) => name.endsWith('.css'))).toBe(true);
  });

  // The page opens inside a host beside the audio engine: its script and styles stay small. (40 kB
  // until the settings shared between windows, the project key and the drag's reasons came: 41.0;
  // 42 kB until the analysis came, its rows' waveforms, similar sounds and progress: 43.9; 45 kB
  // until the library was kept in columns beside them: 45.7.)
  test('script and styles together stay under 47 kB gzipped', () => {
    const gzipped = textAssets.reduce((n, name) => n + gzipSync(readFileSync(resolve(dist, name)), { level: 9 }).length, 0);
    expect(gzipped).toBeLessThan(47 * 1024);
  });

  // Benchmark instruments are not shipped; the page's own timing marks (pageTimings.ts) are.
  test('carries no benchmark markers', () => {
    const script = textAssets.filter((n) => n.endsWith('.js')).map((n) => readFileSync(resolve(dist, n), 'utf8')).join('');
    expect(script).not.toContain('elementtiming');
    expect(script).toContain('vokel:first-list');
  });

  test.each(textAssets)('%s is pure ASCII', (name) => {
    const bytes = readFileSync(resolve(dist, name));
    const first = bytes.findIndex((b) => b >= 0x80);
    const context = first < 0 ? '' : bytes.subarray(Math.max(0, first - 40), first + 20).toString('utf8');
    expect(first, `non-ASCII byte near: ${context}`).toBe(-1);
  });
});
