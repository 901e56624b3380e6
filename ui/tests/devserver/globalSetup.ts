// Runs the real development server for the tests on a demo library written into a temporary
// folder by the demo tool. The two programs come from the CMake build:
//   VOKEL_DEVSERVER_BIN     tarvelo-devserver
//   VOKEL_DEMO_LIBRARY_BIN  tarvelo-demo-library
// The page is the built one: VOKEL_UI_DIST, or ui/dist.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { isAbsolute, join, resolve } from 'node:path';
import { promisify } from 'node:util';
import type { TestProject } from 'vitest/node';

const STARTUP_TIMEOUT_MS = 60_000;

declare module 'vitest' {
  export interface ProvidedContext {
    /** The demo library's folder, as the server was given it. */
    libraryRoot: string;
  }
}

function program(variable: string): string {
  const path = process.env[variable];
  if (!path) throw new Error(`${variable} is not set: give the absolute path of the program built by CMake`);
  if (!isAbsolute(path)) throw new Error(`${variable} must be an absolute path, not "${path}"`);
  if (!existsSync(path)) throw new Error(`${variable} names no file: ${path}`);
  return path;
}

/** Resolves with the server's address once it prints "listening on http://127.0.0.1:<port>/". */
function listening(server: ChildProcess, output: () => string): Promise<string> {
  return new Promise((resolveUrl, reject) => {
    let stdout = '';
    const timer = setTimeout(
      () => fail(`the development server did not start within ${STARTUP_TIMEOUT_MS / 1000} s`),
      STARTUP_TIMEOUT_MS,
    );
    const onExit = (code: number | null, signal: string | null) =>
      fail(`the development server ended before listening (${signal ?? `exit code ${code}`})`);
    function fail(why: string) {
      clearTimeout(timer);
      server.off('exit', onExit);
      reject(new Error(`${why}:\n${output()}`));
    }
    server.on('exit', onExit);
    server.stdout!.on('data', (chunk: Buffer) => {
      stdout += chunk.toString();
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+\/)$/m.exec(stdout);
      if (match) {
        clearTimeout(timer);
        server.off('exit', onExit);
        resolveUrl(match[1]);
      }
    });
  });
}

function stop(server: ChildProcess): Promise<void> {
  if (server.exitCode !== null || server.signalCode !== null) return Promise.resolve();
  return new Promise((done) => {
    const force = setTimeout(() => server.kill('SIGKILL'), 5_000);
    server.once('exit', () => {
      clearTimeout(force);
      done();
    });
    server.kill('SIGTERM');
  });
}

export default async function setup(project: TestProject) {
  const devserver = program('VOKEL_DEVSERVER_BIN');
  const demo = program('VOKEL_DEMO_LIBRARY_BIN');
  const distDir = resolve(process.env.VOKEL_UI_DIST || resolve(__dirname, '../../dist'));
  if (!existsSync(join(distDir, 'index.html'))) {
    throw new Error(`${distDir} holds no built page: run "npm run build" first (or set VOKEL_UI_DIST)`);
  }

  const work = realpathSync(mkdtempSync(join(tmpdir(), 'vokel-devserver-')));
  const home = join(work, 'home');
  const libraryRoot = join(work, 'library');
  mkdirSync(home);
  // The programs keep their settings under HOME: never the user's own.
  const env = { ...process.env, HOME: home };

  let server: ChildProcess | undefined;
  const teardown = async () => {
    if (server) await stop(server);
    rmSync(work, { recursive: true, force: true });
  };

  try {
    await promisify(execFile)(demo, [libraryRoot], { env, timeout: 120_000 });

    let output = '';
    server = spawn(devserver, ['--library', libraryRoot, '--port', '0', '--ui', distDir], {
      env,
      cwd: work,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    server.stdout!.on('data', (chunk: Buffer) => (output += chunk.toString()));
    server.stderr!.on('data', (chunk: Buffer) => (output += chunk.toString()));
    const url = await listening(server, () => output);

    project.provide('baseUrl', url);
    project.provide('libraryRoot', libraryRoot);
  } catch (e) {
    await teardown();
    throw e;
  }
  return teardown;
}
