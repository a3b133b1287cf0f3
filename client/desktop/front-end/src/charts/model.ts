// The chart model: everything a chart draws, computed from a series record.
// Pure, so that the geometry is tested without a browser.

import { clockLabel, gapText, numberText, sourceLabel } from "./format";
import { columnsOf, gapsOf, pointAt, pointsOf, type Columns, type Interval, type Point, type SeriesRecord } from "./series";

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
// `higherIsWorse` false (a free-space norm): the excess lies below the value.
export type Threshold = { value: number; label?: string; level?: Level; higherIsWorse?: boolean };
export type ChangeMark = { ts: number; lines: string[]; date: string };

export type Placed = Point & { x: number; y: number };
export type Band = { left: number; right: number; from: number; to: number; title: string; labelled: boolean };
export type Slice = { left: number; right: number; point: Placed };
export type ThresholdLine = { value: number; label: string; level: Level; y: number; onScale: boolean; higherIsWorse: boolean };
export type TimeTick = { x: number; label: string; anchor: "start" | "middle" | "end" };

export type ChartModel = {
  geometry: Geometry;
  plot: { x: number; y: number; w: number; h: number };
  count: number;
  // Made on first use: a line chart draws from its columns and paths.
  readonly points: readonly Point[];
  readonly segments: Placed[][];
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
  // Segments of one point, drawn as dots, and the last point placed.
  dots: Placed[];
  last: Placed | null;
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

// A segment: the points from index `from` up to `to`, not included.
type Span = { from: number; to: number };

// The columns of a record and their places on the plot.
type Layout = Columns & { xs: Float64Array; ys: Float64Array };

const round2 = (v: number) => Math.round(v * 100) / 100;
// A value too large to scale by 10¹⁰ has no decimals left to round.
const round10 = (v: number) => (Math.abs(v) < 1e290 ? Math.round(v * 1e10) / 1e10 : v);

export function buildModel(record: SeriesRecord, geo: Geometry, options: ModelOptions = {}): ChartModel {
  const plot = {
    x: geo.pad.left,
    y: geo.pad.top,
    w: Math.max(1, geo.width - geo.pad.left - geo.pad.right),
    h: Math.max(1, geo.height - geo.pad.top - geo.pad.bottom),
  };
  const columns = columnsOf(record);
  const gaps = gapsOf(record);
  const step = Number.isFinite(record.step_s) ? record.step_s : 0;
  const offset = Number.isFinite(record.day_utc_offset_s) ? record.day_utc_offset_s : 0;
  const time = timeRange(columns, gaps);
  const { scale, thresholdValue } = valueScale(columns, plot.h, options);

  const frame = frameOf(time, scale, plot, step, gaps);
  const x = (t: number) => hundredthsX(frame, t) / 100;
  const y = (v: number) => hundredthsY(frame, v) / 100;

  const { spans, paths } = draw(columns, frame);
  let xs: Float64Array | null = null;
  let ys: Float64Array | null = null;
  const at: Layout = {
    ...columns,
    get xs() {
      return (xs ??= placeTimes(columns, x));
    },
    get ys() {
      return (ys ??= placeValues(columns, scale, plot));
    },
  };
  // One point placed without the places and heights of all the others.
  const placedAt = (i: number): Placed => ({ ...pointAt(at.ts, at.value, at.min, at.max, i), x: x(at.ts[i]), y: y(at.value[i]) });
  const threshold = thresholdValue === null ? null : thresholdLine(options.threshold!, scale, plot, y, record.unit);
  const bands = gapBands(at.ts, spans, time, gaps, x, offset, record.source);
  const empty = at.n === 0;
  const onScale = threshold !== null && threshold.onScale;
  const lastSpan = spans[spans.length - 1];
  let segments: Placed[][] | null = null;
  let slices: Slice[] | null = null;

  const model: ChartModel = {
    geometry: geo,
    plot,
    count: at.n,
    get points() {
      return pointsOf(record);
    },
    get segments() {
      return (segments ??= spans.map((s) => Array.from({ length: s.to - s.from }, (_, k) => placedAt(s.from + k))));
    },
    time,
    scale,
    step,
    offset,
    x,
    y,
    threshold,
    paths,
    rangeShapes: spans.filter((s) => s.to - s.from > 1 && hasRange(at, s)).map((s) => rangeShape(at, s, y)),
    excess: onScale ? spans.flatMap((s) => excessPaths(at, s, threshold, y)) : [],
    dots: spans.filter((s) => s.to - s.from === 1).map((s) => placedAt(s.from)),
    last: lastSpan ? placedAt(lastSpan.to - 1) : null,
    endDot: lastSpan ? endDot(placedAt(lastSpan.to - 1), time.max, onScale ? threshold : null) : null,
    bands,
    get slices() {
      return (slices ??= hoverSlices(model.segments, bands, plot));
    },
    timeTicks: timeTicks(empty, time, x, offset),
    label: accessibleLabel(record, at, scale, bands, threshold),
    empty,
    emptyLabel: `нет данных · источник: ${sourceLabel(record.source)}`,
  };
  return model;
}

function timeRange({ time }: Columns, gaps: Interval[]): { min: number; max: number } {
  let { min, max } = time;
  for (const g of gaps) {
    min = Math.min(min, g.from, g.to);
    max = Math.max(max, g.from, g.to);
  }
  return min === Infinity ? { min: 0, max: 1 } : { min, max };
}

// Line paths are written in hundredths of the chart's units, drawn scaled
// by this: whole numbers become text about twice as fast as fractions, and
// a month of points writes some ten thousand of them.
export const pathScale = 0.01;

// One pass over the points: each placed in time, the segments cut where two
// steps pass without a point or a known gap lies between, and each segment's
// line written with, of each pixel column, its first, highest, lowest and
// last point: the same pixels drawn, a month of five-minute points in some
// thousand instead of 8,640. Places and heights are kept for those points only.
function draw({ n, ts, value }: Columns, frame: Frame): { spans: Span[]; paths: string[] } {
  const spans: Span[] = [];
  const paths: string[] = [];
  for (let from = 0; from < n; ) {
    const drawn: number[] = [];
    const to = thinSegment(ts, value, n, from, frame, drawn);
    spans.push({ from, to });
    if (to - from > 1) {
      if (to - from < 8) {
        drawn.length = 0;
        for (let k = from; k < to; k++) drawn.push(hundredthsX(frame, ts[k]), hundredthsY(frame, value[k]));
      }
      paths.push("M" + drawn.join(" "));
    }
    from = to;
  }
  return { spans, paths };
}

type Frame = {
  tMin: number;
  tSpan: number;
  left: number;
  width: number;
  base: number;
  h: number;
  vMin: number;
  vSpan: number;
  apart: number;
  gaps: Interval[];
};

// The plot's time and value ranges as the drawing places points in them;
// `apart` is the time between two points that cuts a line.
const frameOf = (
  time: { min: number; max: number },
  scale: { min: number; max: number },
  plot: ChartModel["plot"],
  step: number,
  gaps: Interval[],
): Frame => ({
  tMin: time.min,
  tSpan: time.max - time.min,
  left: plot.x,
  width: plot.w,
  base: plot.y + plot.h,
  h: plot.h,
  vMin: scale.min,
  vSpan: scale.max - scale.min,
  apart: step > 0 ? 2 * step : Infinity,
  gaps,
});

// Places and heights in hundredths: the chart's x and y are these over 100.
const hundredthsX = ({ tMin, tSpan, left, width }: Frame, t: number) =>
  Math.round((tSpan === 0 ? left + width / 2 : left + ((t - tMin) / tSpan) * width) * 100);
const hundredthsY = ({ base, h, vMin, vSpan }: Frame, v: number) => Math.round((base - ((v - vMin) / vSpan) * h) * 100);
const crossesGap = (gaps: Interval[], a: number, b: number) => gaps.some((g) => g.from < b && g.to > a);

// The segment starting at `from`: its columns' kept points go to `drawn` as
// place, height pairs; returns the index after its last point. The engine
// meets this loop before it has compiled anything and runs it interpreted,
// so the inner loop, once a point, does as little as it can, and the loop
// ends in a plain return: code after a hot loop that has never run yet
// makes the engine drop the loop's compiled form there.
function thinSegment(ts: Float64Array, value: Float64Array, n: number, from: number, frame: Frame, drawn: number[]): number {
  const { tMin, tSpan, left, width, apart, gaps } = frame;
  const hasGaps = gaps.length > 0;
  let i = from;
  while (i < n) {
    let x = tSpan === 0 ? 0 : Math.round((left + ((ts[i] - tMin) / tSpan) * width) * 100) / 100;
    const column = Math.floor(x);
    // Times well inside the column need no place of their own: only those
    // near its edges are placed and rounded to tell.
    const inFrom = tSpan === 0 ? Infinity : tMin + ((column + 0.01 - left) / width) * tSpan;
    const inTo = tSpan === 0 ? -Infinity : tMin + ((column + 0.99 - left) / width) * tSpan;
    let hi = i;
    let lo = i;
    let top = value[i];
    let bottom = top;
    let cut = false;
    let j = i + 1;
    for (; j < n; j++) {
      const a = ts[j - 1];
      const b = ts[j];
      if (b - a >= apart || (hasGaps && crossesGap(gaps, a, b))) {
        cut = true;
        break;
      }
      if (!(b > inFrom && b < inTo)) {
        x = tSpan === 0 ? 0 : Math.round((left + ((b - tMin) / tSpan) * width) * 100) / 100;
        if (Math.floor(x) !== column) break;
      }
      // The highest point is the first of the greatest value.
      const v = value[j];
      if (v > top) {
        top = v;
        hi = j;
      } else if (v < bottom) {
        bottom = v;
        lo = j;
      }
    }
    // The column's first, highest, lowest and last point in their order; a
    // repeated one is left out.
    const last = j - 1;
    const a = Math.min(hi, lo);
    const b = Math.max(hi, lo);
    drawn.push(hundredthsX(frame, ts[i]), hundredthsY(frame, value[i]));
    if (a !== i) drawn.push(hundredthsX(frame, ts[a]), hundredthsY(frame, value[a]));
    if (b !== a) drawn.push(hundredthsX(frame, ts[b]), hundredthsY(frame, value[b]));
    if (last !== b) drawn.push(hundredthsX(frame, ts[last]), hundredthsY(frame, value[last]));
    i = j;
    if (cut) break;
  }
  return i;
}

// Every point's place in time, for the layers that walk all of them.
function placeTimes({ n, ts }: Columns, x: (t: number) => number): Float64Array {
  const xs = new Float64Array(n);
  for (let i = 0; i < n; i++) xs[i] = x(ts[i]);
  return xs;
}

// Every point's height, rounded to hundredths as the scale rounds.
function placeValues({ n, value }: Columns, scale: { min: number; max: number }, plot: ChartModel["plot"]): Float64Array {
  const ys = new Float64Array(n);
  const sSpan = scale.max - scale.min;
  for (let i = 0; i < n; i++) ys[i] = Math.round((plot.y + plot.h - ((value[i] - scale.min) / sSpan) * plot.h) * 100) / 100;
  return ys;
}

function valueScale({ values }: Columns, plotHeight: number, options: ModelOptions) {
  let { min, max } = values;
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
  // Values apart by floating-point rounding alone, as a roll-up's means of
  // a steady series are, are one value: ticks a rounding apart collapse into
  // one and leave the scale no height to divide by.
  if (max - min <= Math.max(Math.abs(min), Math.abs(max)) * 1e-9 || round10(min) === round10(max)) return flatTicks(round10(min));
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

// One value sits in the middle of a scale a unit either side (zero kept
// for a value not below it); a value so large that a unit is lost to its
// rounding gets a tenth of itself either side instead.
function flatTicks(v: number): { min: number; max: number; ticks: number[] } {
  const d = v + 1 === v ? Math.abs(v) / 10 : 1;
  return { min: v >= 0 ? Math.max(0, v - d) : v - d, max: v + d, ticks: [v] };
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
    higherIsWorse: t.higherIsWorse ?? true,
  };
}

function pathOf(line: readonly { x: number; y: number }[]): string {
  let d = "";
  for (let i = 0; i < line.length; i++) d += (i === 0 ? "M" : " L") + line[i].x + " " + line[i].y;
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

export function thinLine<P extends { x: number; y: number }>(line: readonly P[]): readonly P[] {
  if (line.length < 8) return line;
  const xs = new Float64Array(line.length);
  const ys = new Float64Array(line.length);
  for (let i = 0; i < line.length; i++) {
    xs[i] = line[i].x;
    ys[i] = line[i].y;
  }
  return thinIndices(xs, ys).map((i) => line[i]);
}

function thinPath(xs: ArrayLike<number>, ys: ArrayLike<number>, start = "M"): string {
  let d = "";
  for (const i of thinIndices(xs, ys)) d += (d === "" ? start : " L") + xs[i] + " " + ys[i];
  return d;
}

const hasRange = ({ min, max }: Layout, { from, to }: Span): boolean => {
  if (min === null || max === null) return false;
  for (let i = from; i < to; i++) if (Number.isNaN(min[i]) || Number.isNaN(max[i])) return false;
  return true;
};

// Along the maxima and back along the minima, each thinned by its columns.
function rangeShape({ xs, min, max }: Layout, { from, to }: Span, y: (v: number) => number): string {
  const n = to - from;
  const top = new Float64Array(n);
  const backX = new Float64Array(n);
  const bottom = new Float64Array(n);
  for (let k = 0; k < n; k++) {
    top[k] = y(max![from + k]);
    backX[k] = xs[to - 1 - k];
    bottom[k] = y(min![to - 1 - k]);
  }
  return thinPath(xs.subarray(from, to), top) + " " + thinPath(backX, bottom, "L") + " Z";
}

// The stretches of a segment past the threshold (above it, or below it for a
// lower-is-worse norm), cut at the crossings; a long one thinned by its
// columns like the line under it.
function excessPaths({ xs, ys, value }: Layout, { from, to }: Span, threshold: ThresholdLine, y: (v: number) => number): string[] {
  const limit = threshold.value;
  const past = (v: number) => (threshold.higherIsWorse ? v > limit : v < limit);
  const out: string[] = [];
  let path: { x: number; y: number }[] = [];
  const add = (px: number, py: number) => {
    const last = path[path.length - 1];
    if (!last || last.x !== px || last.y !== py) path.push({ x: px, y: py });
  };
  const end = () => {
    if (path.length >= 2) out.push(pathOf(thinLine(path)));
    path = [];
  };
  const limitY = y(limit);
  const crossing = (a: number, b: number) => add(round2(xs[a] + ((xs[b] - xs[a]) * (limit - value[a])) / (value[b] - value[a])), limitY);
  for (let b = from + 1; b < to; b++) {
    const a = b - 1;
    const aAbove = past(value[a]);
    const bAbove = past(value[b]);
    if (!aAbove && !bAbove) end();
    else if (aAbove && bAbove) {
      add(xs[a], ys[a]);
      add(xs[b], ys[b]);
    } else if (aAbove) {
      add(xs[a], ys[a]);
      crossing(a, b);
      end();
    } else {
      crossing(a, b);
      add(xs[b], ys[b]);
    }
  }
  end();
  return out;
}

function endDot(last: Placed, timeMax: number, threshold: ThresholdLine | null): ChartModel["endDot"] {
  if (last.ts !== timeMax) return null;
  // A lower-is-worse norm is reached at its value already.
  const reached = threshold && (threshold.higherIsWorse ? last.value > threshold.value : last.value <= threshold.value);
  const level = reached ? threshold.level : null;
  return { x: last.x, y: last.y, level };
}

// Stretches of time no segment covers; each band takes the record's own gap
// where one overlaps it, for its title and for a pick.
function gapBands(
  ts: Float64Array,
  spans: Span[],
  time: { min: number; max: number },
  gaps: Interval[],
  x: (t: number) => number,
  offset: number,
  source: string,
): Band[] {
  if (spans.length === 0) return [];
  const holes: Interval[] = [{ from: time.min, to: ts[spans[0].from] }];
  for (let i = 1; i < spans.length; i++) holes.push({ from: ts[spans[i - 1].to - 1], to: ts[spans[i].from] });
  holes.push({ from: ts[spans[spans.length - 1].to - 1], to: time.max });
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
  { n, value }: Columns,
  scale: ChartModel["scale"],
  bands: Band[],
  threshold: ThresholdLine | null,
): string {
  const source = sourceLabel(record.source);
  if (n === 0) return `${record.name}: нет данных, источник: ${source}`;
  const u = record.unit;
  let text = `${record.name}: сейчас ${numberText(value[n - 1], u)}, от ${numberText(scale.min, u)} до ${numberText(scale.max, u)}`;
  if (bands.length > 0) text += `, разрывов: ${bands.length}`;
  if (threshold) text += `, ${threshold.label}`;
  return `${text}, источник: ${source}`;
}

// Bars centred on their points, at most the step's width.
export function barWidth(model: ChartModel): number {
  const n = Math.max(1, model.count);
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
