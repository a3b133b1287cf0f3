// The chart model: everything a chart draws, computed from a series record.
// Pure, so that the geometry is tested without a browser.

import { clockLabel, gapText, numberText, sourceLabel } from "./format";
import { gapsOf, pointsOf, type Interval, type Point, type SeriesRecord } from "./series";

export type Geometry = { width: number; height: number; pad: { top: number; right: number; bottom: number; left: number } };

const geometry = (width: number, height: number, top: number, right: number, bottom: number, left: number): Geometry => ({
  width,
  height,
  pad: { top, right, bottom, left },
});

export const presets = {
  standard: geometry(640, 220, 12, 12, 28, 52),
  sparkline: geometry(300, 80, 6, 6, 6, 6),
  statusTile: geometry(160, 36, 4, 4, 4, 4),
  tableRow: geometry(120, 28, 3, 3, 3, 3),
  blockRow: geometry(140, 32, 3, 3, 3, 3),
} as const;

export type Level = "warn" | "alarm";
export type Threshold = { value: number; label?: string; level?: Level };
export type ChangeMark = { ts: number; lines: string[]; date: string };

export type Placed = Point & { x: number; y: number };
export type Band = { left: number; right: number; from: number; to: number; title: string; labelled: boolean };
export type Slice = { left: number; right: number; point: Placed };
export type ThresholdLine = { value: number; label: string; level: Level; y: number; onScale: boolean };
export type TimeTick = { x: number; label: string; anchor: "start" | "middle" | "end" };

export type ChartModel = {
  geometry: Geometry;
  plot: { x: number; y: number; w: number; h: number };
  points: readonly Point[];
  segments: Placed[][];
  time: { min: number; max: number };
  scale: { min: number; max: number; ticks: number[]; off: "above" | "below" | null };
  step: number;
  offset: number;
  x: (t: number) => number;
  y: (v: number) => number;
  threshold: ThresholdLine | null;
  paths: string[];
  rangeShapes: string[];
  excess: string[];
  endDot: { x: number; y: number; level: Level | null } | null;
  bands: Band[];
  // Made on first use: only a hovered chart needs one per point.
  readonly slices: Slice[];
  timeTicks: TimeTick[];
  label: string;
  empty: boolean;
  emptyLabel: string;
};

export type ModelOptions = { threshold?: Threshold | null; zeroBased?: boolean };

const round2 = (v: number) => Math.round(v * 100) / 100;
const round10 = (v: number) => Math.round(v * 1e10) / 1e10;

export function buildModel(record: SeriesRecord, geo: Geometry, options: ModelOptions = {}): ChartModel {
  const plot = {
    x: geo.pad.left,
    y: geo.pad.top,
    w: Math.max(1, geo.width - geo.pad.left - geo.pad.right),
    h: Math.max(1, geo.height - geo.pad.top - geo.pad.bottom),
  };
  const points = pointsOf(record);
  const gaps = gapsOf(record);
  const step = Number.isFinite(record.step_s) ? record.step_s : 0;
  const offset = Number.isFinite(record.day_utc_offset_s) ? record.day_utc_offset_s : 0;
  const time = timeRange(points, gaps);
  const { scale, thresholdValue } = valueScale(points, plot.h, options);

  const x = (t: number) =>
    round2(time.max === time.min ? plot.x + plot.w / 2 : plot.x + ((t - time.min) / (time.max - time.min)) * plot.w);
  const y = (v: number) => round2(plot.y + plot.h - ((v - scale.min) / (scale.max - scale.min)) * plot.h);

  // The scales written out in the loop: a month of points is placed on a
  // page that has just loaded, before the engine has compiled anything.
  const tMin = time.min;
  const tSpan = time.max - time.min;
  const sMin = scale.min;
  const sSpan = scale.max - scale.min;
  const place = (seg: Point[]): Placed[] => {
    const out: Placed[] = new Array(seg.length);
    for (let i = 0; i < seg.length; i++) {
      const p = seg[i];
      const px = tSpan === 0 ? plot.x + plot.w / 2 : plot.x + ((p.ts - tMin) / tSpan) * plot.w;
      const py = plot.y + plot.h - ((p.value - sMin) / sSpan) * plot.h;
      out[i] = placed(p, Math.round(px * 100) / 100, Math.round(py * 100) / 100);
    }
    return out;
  };
  const segments = cutSegments(points, step, gaps).map(place);
  const threshold = thresholdValue === null ? null : thresholdLine(options.threshold!, scale, plot, y, record.unit);
  const bands = gapBands(segments, time, gaps, x, offset, record.source);
  const empty = points.length === 0;
  const onScale = threshold !== null && threshold.onScale;
  let slices: Slice[] | null = null;

  return {
    geometry: geo,
    plot,
    points,
    segments,
    time,
    scale,
    step,
    offset,
    x,
    y,
    threshold,
    paths: segments.filter((s) => s.length > 1).map(thinPath),
    rangeShapes: segments.filter((s) => s.length > 1 && s.every((p) => p.min !== null && p.max !== null)).map((s) => rangeShape(s, y)),
    excess: onScale ? segments.flatMap((s) => excessPaths(s, threshold.value, y)) : [],
    endDot: endDot(segments, time.max, onScale ? threshold : null),
    bands,
    get slices() {
      return (slices ??= hoverSlices(segments, bands, plot));
    },
    timeTicks: timeTicks(empty, time, x, offset),
    label: accessibleLabel(record, points, scale, bands, threshold),
    empty,
    emptyLabel: `нет данных · источник: ${sourceLabel(record.source)}`,
  };
}

// Plain object literals: a month of five-minute points is drawn per chart, so
// a spread copy per point is what the model's time would be spent on.
const placed = (p: Point, x: number, y: number): Placed => ({ ts: p.ts, value: p.value, min: p.min, max: p.max, x, y });

function timeRange(points: readonly Point[], gaps: Interval[]): { min: number; max: number } {
  let min = Infinity;
  let max = -Infinity;
  for (const p of points) {
    if (p.ts < min) min = p.ts;
    if (p.ts > max) max = p.ts;
  }
  for (const g of gaps) {
    min = Math.min(min, g.from, g.to);
    max = Math.max(max, g.from, g.to);
  }
  return min === Infinity ? { min: 0, max: 1 } : { min, max };
}

// A cut falls where two steps pass without a point, or a known gap lies between.
function cutSegments(points: readonly Point[], step: number, gaps: Interval[]): Point[][] {
  const out: Point[][] = [];
  let current: Point[] = [];
  for (let i = 0; i < points.length; i++) {
    const a = points[i - 1];
    const b = points[i];
    if (a && ((step > 0 && b.ts - a.ts >= 2 * step) || (gaps.length > 0 && gaps.some((g) => g.from < b.ts && g.to > a.ts)))) {
      out.push(current);
      current = [];
    }
    current.push(b);
  }
  if (current.length > 0) out.push(current);
  return out;
}

function valueScale(points: readonly Point[], plotHeight: number, options: ModelOptions) {
  let min = Infinity;
  let max = -Infinity;
  for (let i = 0; i < points.length; i++) {
    const p = points[i];
    if (p.value < min) min = p.value;
    if (p.value > max) max = p.value;
    if (p.min !== null && Number.isFinite(p.min)) {
      if (p.min < min) min = p.min;
      if (p.min > max) max = p.min;
    }
    if (p.max !== null && Number.isFinite(p.max)) {
      if (p.max < min) min = p.max;
      if (p.max > max) max = p.max;
    }
  }
  if (min === Infinity) return { scale: { min: 0, max: 1, ticks: [0, 1], off: null }, thresholdValue: null };
  if (options.zeroBased) {
    min = Math.min(min, 0);
    max = Math.max(max, 0);
  }
  let off: "above" | "below" | null = null;
  let thresholdValue: number | null = null;
  const t = options.threshold;
  if (t && Number.isFinite(t.value)) {
    thresholdValue = t.value;
    const d = Math.max(max - min, 1);
    if (t.value > max + d) off = "above";
    else if (t.value < min - d) off = "below";
    else {
      min = Math.min(min, t.value);
      max = Math.max(max, t.value);
    }
  }
  return { scale: { ...tidyTicks(min, max, plotHeight < 120 ? 3 : 4), off }, thresholdValue };
}

// Ticks at 1, 2, 2.5, 5 or 10 times a power of ten; the scale spans them.
export function tidyTicks(min: number, max: number, count: number): { min: number; max: number; ticks: number[] } {
  if (min === max) return { min: min >= 0 ? Math.max(0, min - 1) : min - 1, max: max + 1, ticks: [min] };
  const raw = (max - min) / count;
  const p = raw === 0 ? 1 : 10 ** Math.floor(Math.log10(Math.abs(raw)));
  const f = raw / p;
  const step = f <= 1 ? p : f <= 2 ? 2 * p : f <= 2.5 ? 2.5 * p : f <= 5 ? 5 * p : 10 * p;
  const first = Math.floor(min / step) * step;
  const last = Math.ceil(max / step) * step;
  const ticks: number[] = [];
  for (let i = 0; first + i * step <= last + step * 1e-6; i++) ticks.push(round10(first + i * step));
  return { min: ticks[0], max: ticks[ticks.length - 1], ticks };
}

function thresholdLine(
  t: Threshold,
  scale: ChartModel["scale"],
  plot: ChartModel["plot"],
  y: (v: number) => number,
  unit: string,
): ThresholdLine {
  const arrow = scale.off === "above" ? " ↑" : scale.off === "below" ? " ↓" : "";
  return {
    value: t.value,
    label: `${t.label ?? "норма"} ${numberText(t.value, unit)}${arrow}`,
    level: t.level ?? "warn",
    y: scale.off === "above" ? plot.y : scale.off === "below" ? round2(plot.y + plot.h) : y(t.value),
    onScale: scale.off === null,
  };
}

function linePath(seg: readonly { x: number; y: number }[]): string {
  let d = "";
  for (let i = 0; i < seg.length; i++) d += (i === 0 ? "M" : " L") + seg[i].x + " " + seg[i].y;
  return d;
}

// Of each pixel column of a line, the indices of its first, highest, lowest
// and last point: the same pixels drawn, a month of five-minute points in
// some thousand instead of 8,640. Indices over plain arrays of x and y, so
// that a caller walks its own points without copies or calls per point.
function thinIndices(xs: ArrayLike<number>, ys: ArrayLike<number>): number[] {
  const n = xs.length;
  const out: number[] = [];
  if (n < 8) {
    for (let i = 0; i < n; i++) out.push(i);
    return out;
  }
  let i = 0;
  while (i < n) {
    const column = Math.floor(xs[i]);
    let j = i;
    let hi = i;
    let lo = i;
    while (j + 1 < n && Math.floor(xs[j + 1]) === column) {
      j++;
      if (ys[j] < ys[hi]) hi = j;
      if (ys[j] > ys[lo]) lo = j;
    }
    const a = Math.min(hi, lo);
    const b = Math.max(hi, lo);
    if (out[out.length - 1] !== i) out.push(i);
    if (out[out.length - 1] !== a) out.push(a);
    if (out[out.length - 1] !== b) out.push(b);
    if (out[out.length - 1] !== j) out.push(j);
    i = j + 1;
  }
  return out;
}

function coordinates(line: readonly { x: number; y: number }[]): [Float64Array, Float64Array] {
  const xs = new Float64Array(line.length);
  const ys = new Float64Array(line.length);
  for (let i = 0; i < line.length; i++) {
    xs[i] = line[i].x;
    ys[i] = line[i].y;
  }
  return [xs, ys];
}

export function thinLine<P extends { x: number; y: number }>(line: readonly P[]): readonly P[] {
  if (line.length < 8) return line;
  return thinIndices(...coordinates(line)).map((i) => line[i]);
}

function thinPath(seg: readonly Placed[]): string {
  const [xs, ys] = coordinates(seg);
  let d = "";
  for (const i of thinIndices(xs, ys)) d += (d === "" ? "M" : " L") + xs[i] + " " + ys[i];
  return d;
}

// Along the maxima and back along the minima, each thinned by its columns.
function rangeShape(seg: Placed[], y: (v: number) => number): string {
  const n = seg.length;
  const xs = new Float64Array(n);
  const top = new Float64Array(n);
  const backX = new Float64Array(n);
  const bottom = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    xs[i] = seg[i].x;
    top[i] = y(seg[i].max!);
    backX[i] = seg[n - 1 - i].x;
    bottom[i] = y(seg[n - 1 - i].min!);
  }
  let d = "";
  for (const i of thinIndices(xs, top)) d += (d === "" ? "M" : " L") + xs[i] + " " + top[i];
  for (const i of thinIndices(backX, bottom)) d += " L" + backX[i] + " " + bottom[i];
  return d + " Z";
}

// The stretches of a segment above the threshold, cut at the crossings.
function excessPaths(seg: Placed[], limit: number, y: (v: number) => number): string[] {
  const out: string[] = [];
  let path: { x: number; y: number }[] = [];
  const add = (p: { x: number; y: number }) => {
    const last = path[path.length - 1];
    if (!last || last.x !== p.x || last.y !== p.y) path.push(p);
  };
  const end = () => {
    if (path.length >= 2) out.push(linePath(path));
    path = [];
  };
  const crossing = (a: Placed, b: Placed) => ({
    x: round2(a.x + ((b.x - a.x) * (limit - a.value)) / (b.value - a.value)),
    y: y(limit),
  });
  for (let i = 1; i < seg.length; i++) {
    const a = seg[i - 1];
    const b = seg[i];
    const aAbove = a.value > limit;
    const bAbove = b.value > limit;
    if (!aAbove && !bAbove) end();
    else if (aAbove && bAbove) {
      add(a);
      add(b);
    } else if (aAbove) {
      add(a);
      add(crossing(a, b));
      end();
    } else {
      add(crossing(a, b));
      add(b);
    }
  }
  end();
  return out;
}

function endDot(segments: Placed[][], timeMax: number, threshold: ThresholdLine | null): ChartModel["endDot"] {
  const last = segments[segments.length - 1]?.at(-1);
  if (!last || last.ts !== timeMax) return null;
  const level = threshold && last.value > threshold.value ? threshold.level : null;
  return { x: last.x, y: last.y, level };
}

// Stretches of time no segment covers; each band takes the record's own gap
// where one overlaps it, for its title and for a pick.
function gapBands(
  segments: Placed[][],
  time: { min: number; max: number },
  gaps: Interval[],
  x: (t: number) => number,
  offset: number,
  source: string,
): Band[] {
  if (segments.length === 0) return [];
  const holes: Interval[] = [{ from: time.min, to: segments[0][0].ts }];
  for (let i = 1; i < segments.length; i++) holes.push({ from: segments[i - 1].at(-1)!.ts, to: segments[i][0].ts });
  holes.push({ from: segments[segments.length - 1].at(-1)!.ts, to: time.max });
  const out: Band[] = [];
  for (const hole of holes) {
    const left = x(hole.from);
    const right = x(hole.to);
    if (right - left <= 0) continue;
    const own = gaps.find((g) => g.from < hole.to && g.to > hole.from) ?? hole;
    out.push({
      left,
      right,
      from: own.from,
      to: own.to,
      title: gapText(own.from, own.to, offset, source),
      labelled: right - left >= 56,
    });
  }
  return out;
}

function hoverSlices(segments: Placed[][], bands: Band[], plot: ChartModel["plot"]): Slice[] {
  const all = segments.flat();
  const plotLeft = plot.x;
  const plotRight = round2(plot.x + plot.w);
  // The edges between neighbours i − 1 and i: a band between them keeps its
  // width free. Bands and points both run left to right, so one cursor does.
  let k = 0;
  const edges: Array<[number, number]> = [];
  for (let i = 1; i < all.length; i++) {
    const a = all[i - 1];
    const b = all[i];
    while (k < bands.length && bands[k].right <= a.x) k++;
    const band = k < bands.length && bands[k].left < b.x ? bands[k] : null;
    const mid = round2((a.x + b.x) / 2);
    edges.push(band ? [Math.max(a.x, band.left), Math.min(b.x, band.right)] : [mid, mid]);
  }
  const first = bands.find((g) => Math.abs(g.left - plotLeft) <= 0.01);
  const last = bands.find((g) => Math.abs(g.right - plotRight) <= 0.01);
  const out: Slice[] = [];
  for (let i = 0; i < all.length; i++) {
    const left = i === 0 ? (first ? first.right : plotLeft) : edges[i - 1][1];
    let right = i === all.length - 1 ? (last ? last.left : plotRight) : edges[i][0];
    if (right - left < 1) right = left + 1;
    out.push({ left, right, point: all[i] });
  }
  return out;
}

// The texts of the hovered point, made only for the one shown.
export function sliceTexts(model: ChartModel, slice: Slice, unit: string) {
  const p = slice.point;
  return {
    time: clockLabel(p.ts, model.offset, model.time.max - model.time.min),
    value: numberText(p.value, unit),
    range: p.min !== null && p.max !== null ? `${numberText(p.min, unit)} … ${numberText(p.max, unit)}` : null,
  };
}

function timeTicks(empty: boolean, time: { min: number; max: number }, x: (t: number) => number, offset: number): TimeTick[] {
  if (empty) return [];
  const span = time.max - time.min;
  if (span === 0) return [{ x: x(time.min), label: clockLabel(time.min, offset), anchor: "middle" }];
  return [0, 1, 2, 3, 4].map((i) => {
    const t = time.min + (span * i) / 4;
    return { x: x(t), label: clockLabel(t, offset, span), anchor: i === 0 ? "start" : i === 4 ? "end" : "middle" };
  });
}

function accessibleLabel(
  record: SeriesRecord,
  points: readonly Point[],
  scale: ChartModel["scale"],
  bands: Band[],
  threshold: ThresholdLine | null,
): string {
  const source = sourceLabel(record.source);
  if (points.length === 0) return `${record.name}: нет данных, источник: ${source}`;
  const u = record.unit;
  let text = `${record.name}: сейчас ${numberText(points[points.length - 1].value, u)}, от ${numberText(scale.min, u)} до ${numberText(scale.max, u)}`;
  if (bands.length > 0) text += `, разрывов: ${bands.length}`;
  if (threshold) text += `, ${threshold.label}`;
  return `${text}, источник: ${source}`;
}

// Bars centred on their points, at most the step's width.
export function barWidth(model: ChartModel): number {
  const n = Math.max(1, model.points.length);
  let w = model.plot.w / n;
  if (model.step > 0) {
    const stepWidth = model.x(model.time.min + model.step) - model.x(model.time.min);
    if (stepWidth > 0) w = Math.min(w, stepWidth);
  }
  return Math.max(1, w * 0.7);
}

// A chart keeps the marks inside its time range.
export function marksInRange(model: ChartModel, marks: readonly ChangeMark[] = []): (ChangeMark & { x: number })[] {
  return marks.filter((m) => m.ts >= model.time.min && m.ts <= model.time.max).map((m) => ({ ...m, x: model.x(m.ts) }));
}

// Where a tooltip sits against its anchor, as CSS translate percentages.
export function tooltipShift(fx: number, fy: number): { x: number; y: number } {
  return { x: fx < 0.12 ? 0 : fx > 0.88 ? -100 : -50, y: fy < 0.3 ? 24 : -130 };
}
