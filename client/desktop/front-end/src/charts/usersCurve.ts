// The curve of operation time against the number of active users, read from
// the `users` report block's table of buckets.
import type { Block } from "../reports/document";
import { numberText } from "./format";
import { presets, tidyTicks } from "./model";

export type CurvePoint = { users: number; hours: number; median: number; medianText: string; bucket: string; x: number; y: number };
export type UsersCurveModel = {
  points: CurvePoint[];
  line: string | null;
  plot: { x: number; y: number; w: number; h: number };
  valueTicks: { y: number; label: string }[];
  userTicks: { x: number; label: string }[];
  caption: string;
};

const round2 = (v: number) => Math.round(v * 100) / 100;
const num = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function usersCurve(block: Block): UsersCurveModel | null {
  const table = block.details.find((t) => t.columns[0]?.id === "users" && t.columns.some((c) => c.id === "median"));
  if (!table) return null;
  const medianAt = table.columns.findIndex((c) => c.id === "median");
  const rows = table.rows.filter((r) => num(r.cells[0]?.value) && num(r.cells[medianAt]?.value));
  if (rows.length === 0) return null;
  const geo = presets.standard;
  const plot = {
    x: geo.pad.left,
    y: geo.pad.top,
    w: geo.width - geo.pad.left - geo.pad.right,
    h: geo.height - geo.pad.top - geo.pad.bottom,
  };
  const maxUsers = Math.max(...rows.map((r) => r.cells[0].value!));
  const maxMedian = Math.max(...rows.map((r) => r.cells[medianAt].value!));
  const xOf = (users: number) => round2(plot.x + (users / Math.max(1, maxUsers)) * plot.w);
  const yOf = (median: number) => round2(plot.y + plot.h - (maxMedian > 0 ? median / maxMedian : 0) * plot.h);
  const points = rows.map((r) => {
    const users = r.cells[0].value!;
    const median = r.cells[medianAt].value!;
    const hours = r.cells[1]?.value;
    return { users, hours: num(hours) ? hours : 0, median, medianText: r.cells[medianAt].text, bucket: r.cells[0].text, x: xOf(users), y: yOf(median) };
  });
  const drawn = points.length >= 5 && points.every((p) => p.hours >= 3);
  const ticks = (max: number) => (max > 0 ? tidyTicks(0, max, 4).ticks.filter((t) => t <= max) : [0]);
  return {
    points,
    line: drawn ? points.map((p, i) => `${i === 0 ? "M" : "L"}${p.x} ${p.y}`).join(" ") : null,
    plot,
    valueTicks: ticks(maxMedian).map((t) => ({ y: yOf(t), label: numberText(t, "с") })),
    userTicks: ticks(maxUsers).map((t) => ({ x: xOf(t), label: numberText(t) })),
    caption: `Медиана времени операций по числу активных пользователей · по часам техжурнала${drawn ? "" : " · мало данных для кривой"}`,
  };
}
