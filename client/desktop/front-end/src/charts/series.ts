// A metrics series as the page draws it, read from a `qel/metrics.query` reply.

export type SeriesRecord = {
  id: string;
  name: string;
  unit: string;
  source: string;
  step_s: number;
  day_utc_offset_s: number;
  // [ts, value] or [ts, min, avg, max], Unix seconds.
  points: readonly (readonly number[])[];
  gaps: readonly (readonly number[])[];
};

export type Point = { ts: number; value: number; min: number | null; max: number | null };
export type Interval = { from: number; to: number };

const finite = (x: unknown): x is number => typeof x === "number" && Number.isFinite(x);

// The points of a record as columns, one array a field: a chart walks a month
// of points without an object per point. A missing min or max is NaN.
// Read with them: the first and last time, and the lowest and highest of
// all finite values, min and max included (Infinity and -Infinity if none).
export type Columns = {
  n: number;
  ts: Float64Array;
  value: Float64Array;
  min: Float64Array | null;
  max: Float64Array | null;
  time: { min: number; max: number };
  values: { min: number; max: number };
};

// Records are never changed once read, and screens ask for the points of one
// record many times a render: they are read once per record.
const columnCache = new WeakMap<SeriesRecord, Columns>();
const pointCache = new WeakMap<SeriesRecord, readonly Point[]>();

// Points whose time or value is not a finite number are dropped first.
export function columnsOf(record: SeriesRecord): Columns {
  let columns = columnCache.get(record);
  if (!columns) {
    columns = readColumns(record);
    columnCache.set(record, columns);
  }
  return columns;
}

export const pointCount = (record: SeriesRecord): number => columnsOf(record).n;

export function pointsOf(record: SeriesRecord): readonly Point[] {
  let points = pointCache.get(record);
  if (!points) {
    points = asPoints(columnsOf(record));
    pointCache.set(record, points);
  }
  return points;
}

function readColumns(record: SeriesRecord): Columns {
  const src = record.points;
  const size = src.length;
  const ts = new Float64Array(size);
  const value = new Float64Array(size);
  let min: Float64Array | null = null;
  let max: Float64Array | null = null;
  let n = 0;
  let tMin = Infinity;
  let tMax = -Infinity;
  let vMin = Infinity;
  let vMax = -Infinity;
  // The checks are written out: the loop runs interpreted, once a point,
  // and a call there costs more than the test itself. x - x is 0 only for a
  // finite number.
  for (let i = 0; i < size; i++) {
    const p = src[i];
    if (!Array.isArray(p)) continue;
    const t = p[0];
    if (typeof t !== "number" || t - t !== 0) continue;
    let v: unknown;
    if (p.length === 4) {
      v = p[2];
      if (typeof v !== "number" || v - v !== 0) continue;
      if (min === null || max === null) {
        min = new Float64Array(size).fill(NaN);
        max = new Float64Array(size).fill(NaN);
      }
      const lo = p[1];
      const hi = p[3];
      if (typeof lo === "number" && lo - lo === 0) {
        min[n] = lo;
        if (lo < vMin) vMin = lo;
        if (lo > vMax) vMax = lo;
      }
      if (typeof hi === "number" && hi - hi === 0) {
        max[n] = hi;
        if (hi < vMin) vMin = hi;
        if (hi > vMax) vMax = hi;
      }
    } else if (p.length >= 2) {
      v = p[1];
      if (typeof v !== "number" || v - v !== 0) continue;
    } else continue;
    ts[n] = t;
    value[n++] = v;
    if (t < tMin) tMin = t;
    if (t > tMax) tMax = t;
    if (v < vMin) vMin = v;
    if (v > vMax) vMax = v;
  }
  return {
    n,
    ts: ts.subarray(0, n),
    value: value.subarray(0, n),
    min: min && min.subarray(0, n),
    max: max && max.subarray(0, n),
    time: { min: tMin, max: tMax },
    values: { min: vMin, max: vMax },
  };
}

function asPoints({ n, ts, value, min, max }: Columns): Point[] {
  const out: Point[] = new Array(n);
  for (let i = 0; i < n; i++) out[i] = pointAt(ts, value, min, max, i);
  return out;
}

export function pointAt(ts: Float64Array, value: Float64Array, min: Float64Array | null, max: Float64Array | null, i: number): Point {
  const lo = min === null ? NaN : min[i];
  const hi = max === null ? NaN : max[i];
  return { ts: ts[i], value: value[i], min: Number.isNaN(lo) ? null : lo, max: Number.isNaN(hi) ? null : hi };
}

// Gaps with finite ends and the end after the start.
export function gapsOf(record: SeriesRecord): Interval[] {
  const out: Interval[] = [];
  for (const g of record.gaps) {
    if (!Array.isArray(g) || g.length < 2) continue;
    const [from, to] = g;
    if (finite(from) && finite(to) && to > from) out.push({ from, to });
  }
  return out;
}

// Accent, warning, danger in turn; each round of three a paler opacity.
export function seriesColour(i: number): { colour: "accent" | "warning" | "danger"; opacity: number } {
  const colour = (["accent", "warning", "danger"] as const)[i % 3];
  const opacity = [1, 0.62, 0.38][Math.floor(i / 3) % 3];
  return { colour, opacity };
}

export type StackColumn = { ts: number; total: number; values: (number | null)[] };

// Several series merged by time into one record of totals, for a stacked chart.
export function stackSeries(title: string, series: readonly SeriesRecord[]): { record: SeriesRecord; columns: StackColumn[] } {
  const byTs = new Map<number, (number | null)[]>();
  series.forEach((s, i) => {
    for (const p of pointsOf(s)) {
      let row = byTs.get(p.ts);
      if (!row) {
        row = series.map(() => null);
        byTs.set(p.ts, row);
      }
      row[i] = p.value;
    }
  });
  const columns = [...byTs.entries()]
    .sort((a, b) => a[0] - b[0])
    .map(([ts, values]) => ({ ts, values, total: values.reduce<number>((sum, v) => sum + (v ?? 0), 0) }));
  const sources = new Set(series.map((s) => s.source));
  const record: SeriesRecord = {
    id: series.map((s) => s.id).join("+"),
    name: title,
    unit: series[0]?.unit ?? "",
    source: sources.size === 1 ? [...sources][0] : "unknown",
    step_s: Math.max(0, ...series.map((s) => (Number.isFinite(s.step_s) ? s.step_s : 0))),
    day_utc_offset_s: series[0]?.day_utc_offset_s ?? 0,
    points: columns.map((c) => [c.ts, c.total]),
    gaps: intersectGaps(series.map(gapsOf)).map((g) => [g.from, g.to]),
  };
  return { record, columns };
}

// Times missing from every series: the intersection of their gap lists.
function intersectGaps(lists: Interval[][]): Interval[] {
  if (lists.length === 0) return [];
  let acc = [...lists[0]].sort((a, b) => a.from - b.from);
  for (const list of lists.slice(1)) {
    const next: Interval[] = [];
    for (const a of acc) {
      for (const b of list) {
        const from = Math.max(a.from, b.from);
        const to = Math.min(a.to, b.to);
        if (to > from) next.push({ from, to });
      }
    }
    acc = next.sort((a, b) => a.from - b.from);
    if (acc.length === 0) return [];
  }
  return acc;
}
