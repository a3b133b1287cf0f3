// Executor calls of the metrics store, each with its reply shape checked.
import { request } from "../ipc/client";
import { replyShapeError } from "../ipc/requestError";
import type { SeriesRecord } from "../charts/series";

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

async function payloadOf(type: string, payload: Obj = {}): Promise<Obj> {
  const p = (await request(type, payload)).payload;
  return isObj(p) ? p : {};
}

export type SeriesInfo = {
  id: string;
  key: string;
  name: string;
  unit: string;
  source: string;
  first_ts: number | null;
  last_ts: number | null;
  step_s: number;
};

export type Moment = {
  id: number;
  ts: number;
  kind: string;
  level: string;
  source: string;
  title: string;
  details: string | null;
  infobase: string | null;
};

export async function metricsList(period?: { from: number; to: number }, keep?: string[]) {
  const type = "qel/metrics.list";
  const payload: Obj = period ? { from: period.from, to: period.to } : {};
  if (keep && keep.length > 0) payload.keep = keep;
  const p = await payloadOf(type, payload);
  if (!Array.isArray(p.series) || !p.series.every((s) => isObj(s) && typeof s.id === "string" && typeof s.key === "string"))
    throw replyShapeError(type);
  return { series: p.series as SeriesInfo[], hidden_count: typeof p.hidden_count === "number" ? p.hidden_count : 0 };
}

export function isSeriesRecord(v: unknown): v is SeriesRecord {
  return (
    isObj(v) &&
    typeof v.id === "string" &&
    typeof v.name === "string" &&
    typeof v.unit === "string" &&
    typeof v.source === "string" &&
    typeof v.step_s === "number" &&
    typeof v.day_utc_offset_s === "number" &&
    Array.isArray(v.points) &&
    Array.isArray(v.gaps)
  );
}

export async function metricsQuery(args: { seriesId: string; from: number; to: number; stepS?: number }): Promise<SeriesRecord> {
  const type = "qel/metrics.query";
  const payload: Obj = { series_id: args.seriesId, from: args.from, to: args.to };
  if (args.stepS !== undefined) payload.step_s = args.stepS;
  const p = await payloadOf(type, payload);
  if (!isSeriesRecord(p)) throw replyShapeError(type);
  return p;
}

export async function metricsMoments(args: { from: number; to: number; level?: "info" | "warning" | "error"; limit?: number }) {
  const type = "qel/metrics.moments";
  const payload: Obj = { from: args.from, to: args.to };
  if (args.level) payload.level = args.level;
  if (args.limit !== undefined) payload.limit = args.limit;
  const p = await payloadOf(type, payload);
  if (!Array.isArray(p.moments)) throw replyShapeError(type);
  return p.moments.filter((m): m is Moment => isObj(m) && typeof m.ts === "number" && typeof m.kind === "string");
}

export type Tile = {
  id: string;
  title: string;
  verdict: "ok" | "warn" | "alarm" | "no_data";
  current: number | null;
  // The time of the current point, and whether the series has had no point
  // since for longer than its steps allow.
  current_ts?: number | null;
  current_stale?: boolean;
  unit: string;
  max: number | null;
  max_ts: number | null;
  // The row named beyond its norm, and the row whose values the tile shows.
  worst: { series_id: string } | null;
  headline?: { series_id: string; key: string; name: string } | null;
  summary: string;
};

export type Overview = {
  tiles: Tile[];
  groups: { id: string; verdict: string; summary: string }[];
  cores: number | null;
  // Null when the reply has none: the caller knows what to fall back on.
  day_utc_offset_s: number | null;
};

export async function metricsOverview(period: { from: number; to: number }): Promise<Overview> {
  const type = "qel/metrics.overview";
  const p = await payloadOf(type, { from: period.from, to: period.to });
  if (!Array.isArray(p.tiles) && !Array.isArray(p.groups)) throw replyShapeError(type);
  return {
    tiles: Array.isArray(p.tiles) ? (p.tiles as Tile[]) : [],
    groups: Array.isArray(p.groups) ? (p.groups as Overview["groups"]) : [],
    cores: typeof p.cores === "number" ? p.cores : null,
    day_utc_offset_s: typeof p.day_utc_offset_s === "number" ? p.day_utc_offset_s : null,
  };
}

export type Norm = {
  key_pattern: string;
  name: string;
  unit: string;
  per_core: boolean;
  warn: number | null;
  alarm: number | null;
  warn_default: number | null;
  alarm_default: number | null;
  higher_is_worse: boolean;
};

export async function thresholdsGet(): Promise<Norm[]> {
  const type = "qel/metrics.thresholds.get";
  const p = await payloadOf(type);
  if (!Array.isArray(p.thresholds)) throw replyShapeError(type);
  return p.thresholds.filter((t): t is Norm => isObj(t) && typeof t.key_pattern === "string");
}

export type Family = {
  name: string;
  unit: string;
  day_utc_offset_s: number;
  domain?: { min: number; max: number };
  matrix: { rows: { series_id: string; key: string; name: string }[]; col_ts: number[]; values: (number | null)[][]; step_s: number };
  band: (readonly number[])[];
  step_s?: number;
  rows_truncated: boolean;
  rows_total?: number;
};

export async function metricsFamily(args: { keyPattern: string; from: number; to: number; maxRows?: number; maxCols?: number }) {
  const type = "qel/metrics.family";
  const payload: Obj = { key_pattern: args.keyPattern, from: args.from, to: args.to };
  if (args.maxRows !== undefined) payload.max_rows = args.maxRows;
  if (args.maxCols !== undefined) payload.max_cols = args.maxCols;
  const p = await payloadOf(type, payload);
  const m = p.matrix;
  if (!Array.isArray(p.band) || !isObj(m) || !Array.isArray(m.rows) || !Array.isArray(m.col_ts) || !Array.isArray(m.values))
    throw replyShapeError(type);
  return p as unknown as Family;
}

export type Source = { id: string; title: string; available: boolean; summary: string; settings_tab?: string };

export async function metricsSources() {
  const type = "qel/metrics.sources";
  const p = await payloadOf(type);
  if (!Array.isArray(p.sources)) throw replyShapeError(type);
  return {
    sources: p.sources.filter((s): s is Source => isObj(s) && typeof s.id === "string"),
    measure_until: typeof p.measure_until === "number" ? p.measure_until : null,
  };
}

export async function thresholdsSet(keyPattern: string, levels: { warn: number; alarm: number } | null): Promise<Norm> {
  const type = "qel/metrics.thresholds.set";
  const p = await payloadOf(type, { key_pattern: keyPattern, warn: levels?.warn ?? null, alarm: levels?.alarm ?? null });
  if (!isObj(p.threshold) || typeof p.threshold.key_pattern !== "string") throw replyShapeError(type);
  return p.threshold as unknown as Norm;
}
