// One record that sums several series, as a report block shows them together.
import type { SeriesRecord } from "../charts/series";

type Acc = { min: number; avg: number; max: number };

export function sumSeries(records: readonly SeriesRecord[]): SeriesRecord | null {
  if (records.length === 0) return null;
  if (records.length === 1) return records[0];
  const byTs = new Map<number, Acc>();
  let quadruples = false;
  for (const r of records) {
    for (const p of r.points) {
      if (!Array.isArray(p) || p.length < 2) continue;
      const ts = p[0];
      const [min, avg, max] = p.length >= 4 ? [p[1], p[2], p[3]] : [p[1], p[1], p[1]];
      // A point without a finite value is no point, not a zero of the sum.
      if (![ts, min, avg, max].every((v) => typeof v === "number" && Number.isFinite(v))) continue;
      if (p.length >= 4) quadruples = true;
      const acc = byTs.get(ts) ?? { min: 0, avg: 0, max: 0 };
      acc.min += min;
      acc.avg += avg;
      acc.max += max;
      byTs.set(ts, acc);
    }
  }
  const points = [...byTs.entries()]
    .sort((a, b) => a[0] - b[0])
    .map(([ts, a]) => (quadruples ? [ts, a.min, a.avg, a.max] : [ts, a.avg]));
  const sources = new Set(records.map((r) => r.source));
  return {
    id: records.map((r) => r.id).join("+"),
    name: summedName(records.map((r) => r.name)),
    unit: records[0].unit,
    source: sources.size === 1 ? records[0].source : "unknown",
    step_s: records[0].step_s,
    day_utc_offset_s: records[0].day_utc_offset_s,
    points,
    gaps: records
      .map((r) => sortedGaps(r.gaps))
      .reduce(intersect)
      .map((g) => [g[0], g[1]]),
  };
}

// "База УТ: Активные сеансы" + "База ЗУП: Активные сеансы" → "Сумма по 2 базам: Активные сеансы".
function summedName(names: string[]): string {
  const metrics = names.map((n) => {
    const m = /^База [^:]*: (.*)$/.exec(n);
    return m ? m[1] : null;
  });
  const first = metrics[0];
  if (first !== null && metrics.every((m) => m === first)) return `Сумма по ${names.length} базам: ${first}`;
  return names.join(" + ");
}

const sortedGaps = (gaps: SeriesRecord["gaps"]) =>
  gaps.filter((g) => Array.isArray(g) && g.length >= 2 && g[1] > g[0]).map((g) => [g[0], g[1]] as const).sort((a, b) => a[0] - b[0]);

// A walk over two sorted lists, advancing the one whose interval ends first.
function intersect(a: (readonly [number, number])[], b: (readonly [number, number])[]): (readonly [number, number])[] {
  const out: (readonly [number, number])[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const from = Math.max(a[i][0], b[j][0]);
    const to = Math.min(a[i][1], b[j][1]);
    if (to > from) out.push([from, to]);
    if (a[i][1] < b[j][1]) i++;
    else j++;
  }
  return out;
}
