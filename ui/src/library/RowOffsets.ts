/** A run of rows of one height. */
export interface RowRun {
  count: number;
  height: number;
}

/**
 * The offsets of a list's rows, which come in runs of equal height (a heading, packs, a heading,
 * clips). Worked out per run, so a list of tens of thousands of rows costs a few runs to set up
 * at each keystroke, not a sum over every row.
 */
export class RowOffsets {
  /** Per run: its first row's index and offset; one more entry closes the last run. */
  private readonly starts: number[] = [0];
  private readonly tops: number[] = [0];
  private readonly heights: number[] = [];

  constructor(runs: readonly RowRun[]) {
    for (const run of runs) {
      if (run.count <= 0) continue;
      this.heights.push(run.height);
      this.starts.push(this.starts[this.starts.length - 1] + run.count);
      this.tops.push(this.tops[this.tops.length - 1] + run.count * run.height);
    }
  }

  /** Runs of the rows as `heightOf` measures them (one pass over the rows). */
  static measure<R>(rows: readonly R[], heightOf: (row: R) => number): RowOffsets {
    const runs: RowRun[] = [];
    for (const row of rows) {
      const height = heightOf(row);
      const last = runs[runs.length - 1];
      if (last && last.height === height) last.count++;
      else runs.push({ count: 1, height });
    }
    return new RowOffsets(runs);
  }

  get count(): number {
    return this.starts[this.starts.length - 1];
  }

  get total(): number {
    return this.tops[this.tops.length - 1];
  }

  /** The offset of row `index`'s top (the total height for the index past the last row). */
  top(index: number): number {
    if (index >= this.count) return this.total;
    const run = this.runOfRow(index);
    return this.tops[run] + (index - this.starts[run]) * this.heights[run];
  }

  height(index: number): number {
    return this.heights[this.runOfRow(index)];
  }

  /** The row that holds the pixel offset `y` (the first or last row beyond the ends). */
  find(y: number): number {
    if (this.count === 0 || y <= 0) return 0;
    if (y >= this.total) return this.count - 1;
    const run = lastAtOrBelow(this.tops, this.heights.length, y);
    return this.starts[run] + Math.floor((y - this.tops[run]) / this.heights[run]);
  }

  private runOfRow(index: number): number {
    return lastAtOrBelow(this.starts, this.heights.length, index);
  }
}

/** The last of the first `n` ascending values that is at most `x` (0 when none is). */
function lastAtOrBelow(values: readonly number[], n: number, x: number): number {
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (values[mid] <= x) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}
