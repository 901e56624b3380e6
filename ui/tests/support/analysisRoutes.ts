// The analysis routes answered in a test's page, for a library of the test's own (the server's
// stand-in answers them for the fixture library): which clips are analysed can change during the
// test, the similar answer can be held, and every request is recorded.
import type { Page, Route } from 'playwright-core';
import { fixtureAnalysis } from './fixtureAnalysis.mjs';

export interface AnalysisRoutes {
  /** Which clips are analysed, by path and place in the library; change it as the analysis goes on. */
  analysed: (alcPath: string, ordinal: number) => boolean;
  /** While set, similar answers wait for `release()`. */
  hold: boolean;
  release: () => void;
  /** The clips each waveforms request named, and each similar request's clip. */
  waveformRequests: string[][];
  similarRequests: string[];
}

const endsWith = (suffix: string) => (url: URL) => url.pathname.endsWith(suffix);

export async function routeAnalysis(page: Page, library: () => unknown): Promise<AnalysisRoutes> {
  const held: (() => void)[] = [];
  const routes: AnalysisRoutes = {
    analysed: () => true,
    hold: false,
    release: () => held.splice(0).forEach((answer) => answer()),
    waveformRequests: [],
    similarRequests: [],
  };
  const analysis = fixtureAnalysis(library, (p, i) => routes.analysed(p, i));
  const params = (route: Route) => new URL(route.request().url()).searchParams;
  await page.route(endsWith('/api/analysis.json'), (r) => r.fulfill({ json: analysis.counts() }));
  await page.route(endsWith('/api/waveforms.json'), (r) => {
    routes.waveformRequests.push(params(r).getAll('alcPath'));
    return r.fulfill({ json: analysis.waveforms(params(r)) });
  });
  await page.route(endsWith('/api/similar.json'), (r) => {
    routes.similarRequests.push(params(r).get('alcPath') ?? '');
    const answer = () => r.fulfill({ json: analysis.similar(params(r)) }).catch(() => {});
    if (routes.hold) held.push(answer);
    else return answer();
  });
  return routes;
}
