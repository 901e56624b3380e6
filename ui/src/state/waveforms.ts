/**
 * The rows' waveforms, asked for as rows come into view and kept for the library's life.
 *
 * A row watches its clip while it is on screen. Clips that are watched and not known yet are
 * asked for together, in requests of at most `WAVEFORMS_PER_REQUEST`, once the list has been
 * quiet for `QUIET_MS` (or `MAX_WAIT_MS` after the first, so a long scroll still fills in): a
 * row scrolled past before then is never asked for, and a clip is asked for once. A clip the
 * answer leaves out is not analysed yet; it is asked for again only when more of the library is
 * analysed (`analysisAdvanced`) and it is on screen. A request that fails counts as such an
 * answer, so a plug-in without the route is not asked again and again.
 */
import { WAVEFORMS_PER_REQUEST, type Peaks } from '../bridge/analysis';

export const QUIET_MS = 60;
export const MAX_WAIT_MS = 250;

type Timer = { set: (fn: () => void, ms: number) => unknown; clear: (id: unknown) => void };
const realTimer: Timer = { set: (fn, ms) => setTimeout(fn, ms), clear: (id) => clearTimeout(id as number) };

export class WaveformCache {
  /** Peaks by clip; null: not analysed when last asked. */
  private readonly known = new Map<string, Peaks | null>();
  /** The rows watching each clip. */
  private readonly watchers = new Map<string, Set<() => void>>();
  private readonly asking = new Set<string>();
  private quiet: unknown = null;
  private deadline: unknown = null;
  /** Bumped by `clear`: answers to requests made before it are dropped. */
  private generation = 0;
  /** Requests sent, for the tests and the benchmark. */
  requests = 0;

  constructor(
    private readonly fetcher: (alcPaths: string[]) => Promise<Map<string, Peaks>>,
    private readonly timer: Timer = realTimer,
  ) {}

  /** The clip's peaks, null when it is not analysed (as far as is known), undefined when not
   * known yet. */
  get(alcPath: string): Peaks | null | undefined {
    return this.known.get(alcPath);
  }

  /** A row shows the clip: `changed` is called when its waveform becomes known. Returns the
   * function that ends the watch. */
  watch(alcPath: string, changed: () => void): () => void {
    let set = this.watchers.get(alcPath);
    if (!set) this.watchers.set(alcPath, (set = new Set()));
    set.add(changed);
    if (!this.known.has(alcPath)) this.schedule();
    return () => {
      set!.delete(changed);
      if (set!.size === 0 && this.watchers.get(alcPath) === set) this.watchers.delete(alcPath);
    };
  }

  /** More clips are analysed than before: those not analysed when asked are asked again, those
   * on screen now. */
  analysisAdvanced(): void {
    let any = false;
    for (const [path, peaks] of this.known)
      if (peaks === null) {
        this.known.delete(path);
        if (this.watchers.has(path)) any = true;
      }
    if (any) this.schedule();
  }

  /** Another library: everything is asked for anew. */
  clear(): void {
    this.generation++;
    this.known.clear();
    this.asking.clear();
    if (this.watchers.size) this.schedule();
  }

  private schedule(): void {
    if (this.quiet !== null) this.timer.clear(this.quiet);
    this.quiet = this.timer.set(() => this.flush(), QUIET_MS);
    this.deadline ??= this.timer.set(() => this.flush(), MAX_WAIT_MS);
  }

  /** Asks for every watched clip that is not known and not asked for yet. */
  flush(): void {
    if (this.quiet !== null) this.timer.clear(this.quiet);
    if (this.deadline !== null) this.timer.clear(this.deadline);
    this.quiet = this.deadline = null;
    const paths: string[] = [];
    for (const path of this.watchers.keys()) if (!this.known.has(path) && !this.asking.has(path)) paths.push(path);
    for (let i = 0; i < paths.length; i += WAVEFORMS_PER_REQUEST) this.ask(paths.slice(i, i + WAVEFORMS_PER_REQUEST));
  }

  private ask(paths: string[]): void {
    const generation = this.generation;
    for (const p of paths) this.asking.add(p);
    this.requests++;
    const settle = (answer: Map<string, Peaks>) => {
      if (generation !== this.generation) return;
      for (const p of paths) {
        this.asking.delete(p);
        this.known.set(p, answer.get(p) ?? null);
      }
      for (const p of paths) for (const changed of [...(this.watchers.get(p) ?? [])]) changed();
    };
    this.fetcher(paths).then(settle, () => settle(new Map()));
  }
}

const pathCache = new WeakMap<Peaks, string>();

/**
 * An SVG path of mirrored bars, one per peak, in a box `peaks.length` wide and 16 high, made
 * once per waveform.
 */
export function waveformPath(peaks: Peaks): string {
  let d = pathCache.get(peaks);
  if (d !== undefined) return d;
  d = '';
  for (let i = 0; i < peaks.length; i++) {
    const h = Math.max(0.4, Math.round((peaks[i] / 255) * 80) / 10);
    d += `M${i + 0.5} ${(8 - h).toFixed(1)}V${(8 + h).toFixed(1)}`;
  }
  pathCache.set(peaks, d);
  return d;
}
