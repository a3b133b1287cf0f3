// The day timeline: the last 24 hours of processor load, the last half hour
// enlarged, and the day's moments above it.
import { gapText } from "../charts/format";
import { gapsOf, pointsOf, type SeriesRecord } from "../charts/series";
import type { Moment } from "../metrics/ops";
import { levelInfo } from "../moments/levels";
import { serverDateTime } from "../series/handover";

export const day = 86_400;
export const foldShare = 52;

export type Window = { from: number; to: number; fold: number };

export function dayWindow(now: number): Window {
  return { from: now - day, to: now, fold: Math.floor((now - 1800) / 300) * 300 };
}

// Per cent of the strip: up to the fold over 0–52, after it over 52–100.
export function xOf(w: Window, t: number): number {
  if (t <= w.fold) return ((t - w.from) / Math.max(1, w.fold - w.from)) * foldShare;
  return foldShare + ((t - w.fold) / Math.max(1, w.to - w.fold)) * (100 - foldShare);
}

const two = (n: number) => String(n).padStart(2, "0");
export function hhmm(t: number, offset: number): string {
  const d = new Date((t + offset) * 1000);
  return `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`;
}

export type Level = "ok" | "warn" | "alarm" | null;
export type Bar = { ts: number; value: number; x: number; width: number; drawn: number; height: number; top: number; label: string; level: Level };

const oneDecimal = (v: number) => String(Number(v.toFixed(1))).replace(".", ",");

export function bars(w: Window, cpu: SeriesRecord, offset: number, levelOf: (v: number) => Level): Bar[] {
  const gaps = gapsOf(cpu);
  return pointsOf(cpu)
    .filter((p) => p.ts >= w.from && p.ts < w.to && !gaps.some((g) => p.ts >= g.from && p.ts < g.to))
    .map((p) => {
      const end = Math.min(p.ts + (p.ts < w.fold ? 300 : 60), p.ts < w.fold ? w.fold : w.to);
      const x = xOf(w, p.ts);
      const width = Math.max(0, xOf(w, end) - x);
      const height = Math.max(2, (Math.min(100, Math.max(0, p.value)) / 100) * 28);
      return {
        ts: p.ts,
        value: p.value,
        x,
        width,
        drawn: width * 0.85,
        height,
        top: 60 - height,
        label: `${hhmm(p.ts, offset)} · ${oneDecimal(p.value)} %`,
        level: levelOf(p.value),
      };
    });
}

export type Gap = { from: number; to: number; x: number; width: number; label: string };

export function gapBoxes(w: Window, cpu: SeriesRecord, offset: number): Gap[] {
  return gapsOf(cpu).flatMap((g) => {
    const from = Math.max(g.from, w.from);
    const to = Math.min(g.to, w.to);
    if (to <= from) return [];
    return [{ from, to, x: xOf(w, from), width: xOf(w, to) - xOf(w, from), label: gapText(from, to, offset, cpu.source) }];
  });
}

// Union of touching or overlapping intervals, in order.
export function mergeGaps(gaps: readonly (readonly number[])[]): number[][] {
  const sorted = gaps.filter((g) => g.length >= 2 && g[1] > g[0]).map((g) => [g[0], g[1]]).sort((a, b) => a[0] - b[0]);
  const out: number[][] = [];
  for (const g of sorted) {
    const last = out[out.length - 1];
    if (last && g[0] <= last[1]) last[1] = Math.max(last[1], g[1]);
    else out.push(g);
  }
  return out;
}

// The coarse half before the fold and the fine half after it, as one record.
export function joinHalves(w: Window, coarse: SeriesRecord, fine: SeriesRecord): SeriesRecord {
  return {
    ...fine,
    points: [...coarse.points.filter((p) => p[0] >= w.from && p[0] < w.fold), ...fine.points.filter((p) => p[0] >= w.fold && p[0] < w.to)],
    gaps: mergeGaps([...coarse.gaps, ...fine.gaps]),
  };
}

export type Tone = "ok" | "warn" | "alarm" | null;
export type MomentMark = { moment: Moment; x: number; tone: Tone; label: string };
export type MarkGroup = { x: number; tone: Tone; marks: MomentMark[] };

const toneOf = (rank: number): Tone => (rank >= 3 ? "alarm" : rank === 2 ? "warn" : rank === 1 ? "ok" : null);
const severity = (t: Tone) => (t === "alarm" ? 3 : t === "warn" ? 2 : t === "ok" ? 1 : 0);

// Moments closer than 30 pixels to a group's first one join that group.
export function momentGroups(w: Window, moments: readonly Moment[], offset: number, stripWidth: number): MarkGroup[] {
  const within = (30 / Math.max(1, stripWidth)) * 100;
  const marks = moments
    .filter((m) => Number.isFinite(m.ts) && m.ts >= w.from && m.ts <= w.to)
    .sort((a, b) => a.ts - b.ts)
    .map((m) => ({
      moment: m,
      x: xOf(w, m.ts),
      tone: toneOf(levelInfo(m.level).rank),
      label: `${serverDateTime(m.ts, offset)} · ${m.title}`,
    }));
  const groups: MarkGroup[] = [];
  for (const mark of marks) {
    const g = groups[groups.length - 1];
    if (g && mark.x - g.marks[0].x < within) {
      g.marks.push(mark);
      if (severity(mark.tone) > severity(g.tone)) g.tone = mark.tone;
    } else groups.push({ x: mark.x, tone: mark.tone, marks: [mark] });
  }
  return groups;
}

export type Tick = { ts: number; x: number; label: string; anchor: "start" | "middle" | "end" };

// Every two hours before the fold, every 5 or 10 minutes after it; ticks that
// crowd the fold or the previous label are dropped.
export function ticks(w: Window, offset: number, stripWidth: number): Tick[] {
  const px = (share: number) => (share / 100) * stripWidth;
  const fine = px(xOf(w, w.fold + 300) - foldShare) >= 40 ? 300 : 600;
  const candidates: number[] = [];
  const firstHour = Math.ceil((w.from + offset) / 7200) * 7200 - offset;
  for (let t = firstHour; t <= w.fold; t += 7200) candidates.push(t);
  const firstFine = Math.ceil((w.fold + offset) / fine) * fine - offset;
  for (let t = firstFine; t <= w.to; t += fine) candidates.push(t);
  const foldX = px(foldShare);
  const out: Tick[] = [];
  let lastX = -Infinity;
  let lastLabelEnd = -Infinity;
  for (const t of candidates) {
    const share = xOf(w, t);
    const x = px(share);
    const anchor = share < 3 ? "start" : share > 97 ? "end" : "middle";
    const labelStart = anchor === "start" ? x : anchor === "end" ? x - 36 : x - 18;
    if (Math.abs(x - foldX) < 40 || x - lastX < 40 || labelStart < lastLabelEnd + 4) continue;
    out.push({ ts: t, x: share, label: hhmm(t, offset), anchor });
    lastX = x;
    lastLabelEnd = labelStart + 36;
  }
  return out;
}
