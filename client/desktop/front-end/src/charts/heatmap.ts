// The heat map of a family of series (one row a series, one column a step).
import { clockLabel, numberText } from "./format";
import type { Family } from "../metrics/ops";

const round2 = (v: number) => Math.round(v * 100) / 100;

export type HeatLayout = {
  width: number;
  height: number;
  left: number;
  top: number;
  plotW: number;
  plotH: number;
  rowH: number;
  colW: number;
  labelEvery: number;
  scale: { min: number; max: number };
  ticks: { index: number; x: number; label: string }[];
  empty: boolean;
  missing: number;
};

export function heatLayout(family: Family): HeatLayout {
  const rows = family.matrix.rows.length;
  const cols = family.matrix.col_ts.length;
  const rowH = rows === 0 ? 14 : Math.min(14, Math.max(4, 480 / rows));
  const labelEvery = Math.max(1, Math.ceil(13 / rowH));
  const longest = family.matrix.rows.reduce((n, r, i) => (i % labelEvery === 0 ? Math.max(n, [...r.name].length) : n), 0);
  const left = Math.max(68, longest * 6 + 6);
  const top = 8;
  const width = 640;
  const plotW = Math.max(1, width - left - 12);
  const plotH = Math.max(1, rows) * rowH;
  const colW = cols === 0 ? plotW : plotW / cols;
  let missing = 0;
  let lo = Infinity;
  let hi = -Infinity;
  for (let r = 0; r < rows; r++)
    for (let c = 0; c < cols; c++) {
      const v = family.matrix.values[r]?.[c];
      if (typeof v !== "number") missing++;
      else if (Number.isFinite(v)) {
        lo = Math.min(lo, v);
        hi = Math.max(hi, v);
      }
    }
  let scale = family.domain
    ? { min: family.domain.min, max: family.domain.max }
    : lo === Infinity
      ? { min: 0, max: 1 }
      : { min: Math.min(0, lo), max: hi };
  if (scale.max === scale.min) scale = { min: scale.min, max: scale.min + 1 };
  return {
    width,
    height: top + plotH + 30,
    left,
    top,
    plotW,
    plotH: round2(plotH),
    rowH: round2(rowH),
    colW: round2(colW),
    labelEvery,
    scale,
    ticks: columnTicks(family, left, colW),
    empty: rows === 0 || cols === 0,
    missing,
  };
}

function columnTicks(family: Family, left: number, colW: number): HeatLayout["ticks"] {
  const cols = family.matrix.col_ts;
  if (cols.length === 0) return [];
  const span = Math.max(0, cols[cols.length - 1] - cols[0] + family.matrix.step_s);
  const n = cols.length - 1;
  const r = Math.max(1, Math.min(4, n));
  const seen = new Set<number>();
  const out: HeatLayout["ticks"] = [];
  for (let i = 0; i <= r; i++) {
    const index = Math.round((n * i) / r);
    if (seen.has(index)) continue;
    seen.add(index);
    out.push({ index, x: round2(left + colW * (index + 0.5)), label: clockLabel(cols[index], family.day_utc_offset_s, span) });
  }
  return out;
}

export function cellOpacity(value: number, scale: { min: number; max: number }): number {
  const level = Math.min(1, Math.max(0, (value - scale.min) / (scale.max - scale.min)));
  return Math.round((0.08 + level * 0.92) * 1000) / 1000;
}

// The cells as one path per opacity (null: the hatched cells without data):
// a week of cores is tens of thousands of cells, far too many elements.
export function heatCells(family: Family, layout: HeatLayout): { opacity: number | null; d: string }[] {
  if (layout.empty) return [];
  const byOpacity = new Map<number | null, string>();
  const { rows, col_ts: cols, values } = family.matrix;
  for (let r = 0; r < rows.length; r++) {
    const y = round2(layout.top + r * layout.rowH);
    for (let c = 0; c < cols.length; c++) {
      const v = values[r]?.[c];
      const key = typeof v === "number" ? cellOpacity(v, layout.scale) : null;
      const x = round2(layout.left + c * layout.colW);
      byOpacity.set(key, (byOpacity.get(key) ?? "") + `M${x} ${y}h${layout.colW}v${layout.rowH}h${-layout.colW}Z`);
    }
  }
  return [...byOpacity].map(([opacity, d]) => ({ opacity, d }));
}

export function heatLabel(family: Family, layout: HeatLayout): string {
  if (layout.empty) return `${family.name}: нет данных за период`;
  const { min, max } = layout.scale;
  return `${family.name}: рядов ${family.matrix.rows.length}, интервалов ${family.matrix.col_ts.length}, шкала от ${numberText(min, family.unit)} до ${numberText(max, family.unit)}, клеток без данных ${layout.missing}`;
}

export function heatFootnote(family: Family): string | null {
  if (!family.rows_truncated) return null;
  const shown = family.matrix.rows.length;
  const total = family.rows_total;
  return typeof total === "number" && total > shown ? `показаны ${shown} рядов из ${total}` : "часть рядов не поместилась";
}

// Pointer position in drawing units → the cell under it, clamped.
export function cellAt(layout: HeatLayout, rows: number, cols: number, x: number, y: number): { row: number; col: number } | null {
  if (x < layout.left || x > layout.left + layout.plotW || y < layout.top || y > layout.top + layout.plotH) return null;
  const clamp = (v: number, n: number) => Math.min(n - 1, Math.max(0, v));
  return { row: clamp(Math.floor((y - layout.top) / layout.rowH), rows), col: clamp(Math.floor((x - layout.left) / layout.colW), cols) };
}

export function heatTooltipShift(fx: number, fy: number): { x: number; y: number } {
  return { x: fx < 0.15 ? 0 : fx > 0.85 ? -100 : -50, y: fy < 0.25 ? 130 : -130 };
}
