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

// Records are never changed once read, and screens ask for the points of one
// record many times a render: they are read once per record.
const pointCache = new WeakMap<SeriesRecord, readonly Point[]>();

// Points whose time or value is not a finite number are dropped first.
export function pointsOf(record: SeriesRecord): readonly Point[] {
  let points = pointCache.get(record);
  if (!points) {
    points = readPoints(record);
    pointCache.set(record, points);
  }
  return points;
}

function readPoints(record: SeriesRecord): Point[] {
  const out: Point[] = [];
  for (const p of record.points) {
    if (!Array.isArray(p)) continue;
    const ts = p[0];
    if (p.length === 4) {
      const avg = p[2];
      if (!finite(ts) || !finite(avg)) continue;
      out.push({ ts, value: avg, min: finite(p[1]) ? p[1] : null, max: finite(p[3]) ? p[3] : null });
    } else if (p.length >= 2) {
      const value = p[1];
      if (!finite(ts) || !finite(value)) continue;
      out.push({ ts, value, min: null, max: null });
    }
  }
  return out;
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
