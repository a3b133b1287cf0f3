// Small charts inside report table rows: spread of times, split of time, medians by day.
import { plural } from "../text/plural";
import { boundText, medianText } from "./durations";

export type RowChartData =
  | { kind: "spread"; bins: { lo_us: number; hi_us: number; count: number }[] }
  | { kind: "split"; sql_pct: number; lock_pct: number; code_pct: number }
  | { kind: "days"; days: { date: string; median_us: number | null }[] };

export const rowGeometry = { width: 144, height: 24, base: 23, maxBar: 21, minBar: 2, maxDayBar: 12, splitBar: 10 } as const;

const round2 = (v: number) => Math.round(v * 100) / 100;

export type Slot = { x: number; width: number; barX: number; barW: number; barH: number; tip: string[] };

const runs = ["выполнение", "выполнения", "выполнений"] as const;
const countText = (n: number) => (n === 0 ? "нет выполнений" : `${n} ${plural(n, runs)}`);

export function spreadModel(data: Extract<RowChartData, { kind: "spread" }>) {
  const m = Math.max(0, ...data.bins.map((b) => b.count));
  if (data.bins.length === 0 || m === 0) return null;
  const slot = rowGeometry.width / data.bins.length;
  const inset = Math.min(1, slot / 4);
  const slots: Slot[] = data.bins.map((b, i) => ({
    x: round2(i * slot),
    width: round2(slot),
    barX: round2(i * slot + inset / 2),
    barW: round2(slot - inset),
    barH: b.count === 0 ? 0 : round2(Math.max(rowGeometry.minBar, (rowGeometry.maxBar * b.count) / m)),
    tip: [`от ${boundText(b.lo_us)} до ${boundText(b.hi_us)}`, countText(b.count)],
  }));
  const first = boundText(data.bins[0].lo_us);
  const last = boundText(data.bins[data.bins.length - 1].hi_us);
  const label = `Разброс времени от ${first} до ${last}: ${data.bins
    .map((b) => `${boundText(b.lo_us)} – ${boundText(b.hi_us)} — ${countText(b.count)}`)
    .join("; ")}`;
  return { slots, ends: [first, last] as const, label };
}

const splitParts = [
  { key: "sql_pct", name: "SQL", colour: 0 },
  { key: "lock_pct", name: "блокировки", colour: 1 },
  { key: "code_pct", name: "код 1С", colour: 2 },
] as const;

const pctText = (v: number) => String(Number(v.toFixed(1))).replace(".", ",");

export function splitModel(data: Extract<RowChartData, { kind: "split" }>) {
  const values = splitParts.map((p) => (Number.isFinite(data[p.key]) ? data[p.key] : 0));
  const s = values.reduce((sum, v) => sum + (v > 0 ? v : 0), 0);
  if (s === 0) return null;
  let x = 0;
  const pieces = splitParts.flatMap((p, i) => {
    const v = values[i];
    if (v <= 0) return [];
    const w = (rowGeometry.width * v) / s;
    const piece = { name: p.name, colour: p.colour, x: round2(x), width: round2(w), tip: [p.name, `${pctText(v)} % времени`] };
    x += w;
    return [piece];
  });
  const legend = splitParts.map((p, i) => `${p.name} ${pctText(values[i])} %`);
  return { pieces, legend, label: `Куда уходит время: ${legend.join(", ")}` };
}

const weekdays = ["вс", "пн", "вт", "ср", "чт", "пт", "сб"];
const dayMonth = (date: string) => `${date.slice(8, 10)}.${date.slice(5, 7)}`;
const weekday = (date: string) => weekdays[new Date(`${date}T00:00:00Z`).getUTCDay()];

export function daysModel(data: Extract<RowChartData, { kind: "days" }>) {
  const medians = data.days.map((d) => (typeof d.median_us === "number" && Number.isFinite(d.median_us) ? d.median_us : null));
  const M = Math.max(0, ...medians.map((m) => m ?? 0));
  if (medians.every((m) => m === null)) return null;
  const slot = rowGeometry.width / data.days.length;
  const barW = Math.min(slot * 0.7, rowGeometry.maxDayBar);
  const slots = data.days.map((d, i) => {
    const m = medians[i];
    return {
      date: d.date,
      x: round2(i * slot),
      width: round2(slot),
      barX: round2(i * slot + (slot - barW) / 2),
      barW: round2(barW),
      barH: m === null ? 0 : round2(Math.max(rowGeometry.minBar, M === 0 ? rowGeometry.minBar : (rowGeometry.maxBar * m) / M)),
      dot: m === null ? round2(Math.min(2, Math.max(0.5, slot / 2 - 1))) : null,
      tip: [`${dayMonth(d.date)} (${weekday(d.date)})`, m === null ? "нет операций" : `медиана ${medianText(m)}`],
    };
  });
  const first = dayMonth(data.days[0].date);
  const last = dayMonth(data.days[data.days.length - 1].date);
  const label = `Медиана по дням с ${first} по ${last}: ${data.days
    .map((d, i) => `${dayMonth(d.date)} — ${medians[i] === null ? "нет операций" : medianText(medians[i]!)}`)
    .join("; ")}`;
  return { slots, ends: [first, last] as const, label };
}
