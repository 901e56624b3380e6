// Serves the built interface for the browser tests: the development server named by
// VOKEL_DEVSERVER_URL when it is set, otherwise the test stand-in on the fixture library.
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import type { TestProject } from 'vitest/node';
import { fixtureLibrary, ROOT, solidPng } from '../support/fixtureLibrary.mjs';
import { startFixtureServer } from '../support/fixtureServer.mjs';

export default async function setup(project: TestProject) {
  const external = process.env.VOKEL_DEVSERVER_URL;
  if (external) {
    project.provide('baseUrl', external.endsWith('/') ? external : external + '/');
    return;
  }
  const distDir = resolve(__dirname, '../../dist');
  if (!existsSync(resolve(distDir, 'index.html'))) throw new Error('ui/dist is missing: run "npm run build" first');
  const library = fixtureLibrary();
  const files = new Map<string, Buffer>([
    [`${ROOT}/Afterglow_Am_120_1_0/Afterglow_Am_120_1_0_Cover/cover art+1.png`, solidPng(8)],
  ]);
  const server = await startFixtureServer({ distDir, library: () => library, files });
  project.provide('baseUrl', server.url);
  return () => server.close();
}
