// TEST STAND-IN for the plug-in's resource provider. It answers the same request paths the
// same way (api routes, covers and audio by escaped absolute path, the interface folder with
// index.html for paths without a dot) from a library built in code, so the browser tests and the
// benchmark can run before the real development server exists. It is never shipped.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';
import { fixtureAnalysis } from './fixtureAnalysis.mjs';

const MIME = {
  '.html': 'text/html',
  '.htm': 'text/html',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.svg': 'image/svg+xml',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.ogg': 'audio/ogg',
};

/** "+" becomes a space, then every "%" with two hex digits the byte they encode (as the
 * provider's unescaping does). */
export function removeEscapeChars(text) {
  const bytes = [];
  const s = Buffer.from(text.replace(/\+/g, ' '), 'utf8');
  for (let i = 0; i < s.length; i++) {
    const hex = s.subarray(i + 1, i + 3).toString('latin1');
    if (s[i] === 0x25 && /^[0-9a-fA-F]{2}$/.test(hex)) {
      bytes.push(parseInt(hex, 16));
      i += 2;
    } else bytes.push(s[i]);
  }
  return Buffer.from(bytes).toString('utf8');
}

/**
 * @param {object} o
 * @param {string} o.distDir      the built interface folder
 * @param {() => object} o.library the library document
 * @param {object} [o.settings]   global settings (currentHostBpm is added)
 * @param {object} [o.systemInfo]
 * @param {Map<string, Buffer>} [o.files] absolute path -> bytes for covers and audio
 * @param {number} [o.hostBpm]
 * @param {number} [o.port]
 * @param {boolean} [o.packSummary] answer "api/library-packs.json" as the plug-in does (default true)
 * @param {(alcPath: string, ordinal: number) => boolean} [o.analysed] which clips the analysis has
 *   done (default: all), for the analysis routes (see fixtureAnalysis.mjs)
 */
export async function startFixtureServer(o) {
  let libraryText = null;
  const settings = o.settings ?? { onboardingCompleted: false, sidebarSide: 'right', theme: 'dark', language: 'en' };
  const systemInfo = o.systemInfo ?? {
    abletonVersion: '12.1',
    os: 'Linux',
    cpu: 'x86_64',
    pluginVersion: '0.3.37',
    sessionId: '0f3c2a9e5b7d4c1a8e6f9b2d4a7c1e3f',
    hostPid: 4242,
  };
  const files = o.files ?? new Map();
  const analysis = fixtureAnalysis(o.library, o.analysed);

  const uiFile = async (rel) => {
    const full = normalize(join(o.distDir, rel));
    if (!full.startsWith(normalize(o.distDir) + sep)) return null;
    try {
      return { body: await readFile(full), type: MIME[extname(full).toLowerCase()] ?? 'application/octet-stream' };
    } catch {
      return null;
    }
  };
  const libraryFile = (key) => {
    const path = removeEscapeChars(key);
    const root = o.library().rootPath;
    if (!path.startsWith(root + '/') || !files.has(path)) return null;
    return { body: files.get(path), type: MIME[extname(path).toLowerCase()] ?? 'application/octet-stream' };
  };

  const answer = async (rawPath, params) => {
    const p = rawPath.startsWith('/') ? rawPath.slice(1) : rawPath;
    const json = (v) => ({ body: Buffer.from(JSON.stringify(v, null, 2)), type: 'application/json' });
    if (p === 'api/analysis.json') return json(analysis.counts());
    if (p === 'api/similar.json') return json(analysis.similar(params));
    if (p === 'api/waveforms.json') return json(analysis.waveforms(params));
    if (p === 'api/global-settings.json') return json({ ...settings, currentHostBpm: o.hostBpm ?? 120 });
    if (p === 'api/system-info.json') return json(systemInfo);
    // No "api/library-compact.json.gz": the page then reads the library JSON itself (the
    // development server's tests read the compact form from the plug-in's own provider).
    if (p === 'api/library.json') {
      libraryText ??= JSON.stringify(o.library(), null, 2);
      return { body: Buffer.from(libraryText), type: 'application/json' };
    }
    if (p === 'api/library-packs.json' && o.packSummary !== false) {
      // The packs with their clip count in place of their clips, members in the same order.
      const lib = o.library();
      const packs = lib.packs.map(({ elements, modified, ...header }) => ({
        ...header,
        elementCount: elements.length,
        ...(modified === undefined ? {} : { modified }),
      }));
      return json({ rootPath: lib.rootPath, packs });
    }
    if (p === 'api/waveform-peaks') return { body: Buffer.from('[]'), type: 'application/json' };
    if (p.startsWith('api/covers/')) {
      const r = libraryFile(p.slice(11));
      if (r) return r;
    }
    if (p.startsWith('api/audio/')) {
      const r = libraryFile(p.slice(10));
      if (r) return r;
    }
    if (p === '' || p === 'index.html') return uiFile('index.html');
    const r = await uiFile(p);
    if (r) return r;
    return p.includes('.') ? null : uiFile('index.html');
  };

  const server = createServer(async (req, res) => {
    const [path, search = ''] = (req.url ?? '/').split('?');
    const r = await answer(path, new URLSearchParams(search));
    if (!r) {
      res.writeHead(404, { 'Content-Length': 0 });
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': r.type, 'Content-Length': r.body.length, 'Cache-Control': 'no-store' });
    res.end(r.body);
  });
  await new Promise((resolve) => server.listen(o.port ?? 0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
