// Texts of saved reports and the baselines kept in the profile.
import type { InfobaseChoice } from "../series/infobases";
import { rangeLabel, type Period } from "./document";
import type { SavedInfo } from "./ops";
import { baselineKey } from "./selection";

const two = (n: number) => String(n).padStart(2, "0");

export function savedStamp(iso: string): string | null {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return null;
  return `${two(d.getDate())}.${two(d.getMonth() + 1)} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function comparisonText(info: SavedInfo, offset: number | null): string | null {
  if (!info.compare) return null;
  const range = rangeLabel(info.compare, offset);
  switch (info.compare_mode) {
    case "previous":
      return `с прошлым периодом ${range}`;
    case "baseline":
      return `к точке отсчёта ${range}`;
    case "event": {
      const e = info.compare_event;
      if (!e) return `с ${range}`;
      const d = new Date((e.ts + (offset ?? -new Date(e.ts * 1000).getTimezoneOffset() * 60)) * 1000);
      return `до и после события ${two(d.getUTCDate())}.${two(d.getUTCMonth() + 1)} «${e.title}»`;
    }
    default:
      return `с ${range}`;
  }
}

export function infobaseName(id: string, choice: readonly InfobaseChoice[]): string {
  if (id === "all") return "Все базы";
  return choice.find((c) => c.id === id)?.name ?? id;
}

export function savedRowLine(info: SavedInfo, choice: readonly InfobaseChoice[], offset: number | null): string {
  const compare = comparisonText(info, offset);
  const parts = [infobaseName(info.infobase, choice), `${rangeLabel(info.period, offset)}${compare ? ` · сравнение ${compare}` : ""}`];
  const stamp = savedStamp(info.saved_at);
  if (stamp) parts.push(`сохранён ${stamp}`);
  return parts.join(" · ");
}

// Only entries of whole numbers with 0 ≤ from < to count.
export function readBaselines(extra: unknown): Map<string, Period> {
  const raw = (extra as { report_baselines?: unknown } | null)?.report_baselines;
  const out = new Map<string, Period>();
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return out;
  for (const [id, v] of Object.entries(raw as Record<string, unknown>)) {
    const p = v as { from?: unknown; to?: unknown } | null;
    if (!p || !Number.isInteger(p.from) || !Number.isInteger(p.to)) continue;
    const from = p.from as number;
    const to = p.to as number;
    if (from >= 0 && from < to) out.set(baselineKey(id), { from, to });
  }
  return out;
}

const dateRe = /^(\d{4})-(\d{2})-(\d{2})$/;

// A drafted baseline: local days from the first date to the end of the second, cut at now.
export function draftBaseline(start: string, end: string, now: number): Period | null {
  const parse = (s: string) => {
    const m = dateRe.exec(s);
    if (!m) return null;
    const [y, mo, d] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
    const date = new Date(y, mo, d);
    if (y < 1970 || date.getFullYear() !== y || date.getMonth() !== mo || date.getDate() !== d) return null;
    return date;
  };
  const a = parse(start);
  const b = parse(end);
  if (!a || !b) return null;
  const from = a.getTime() / 1000;
  const to = Math.min(new Date(b.getFullYear(), b.getMonth(), b.getDate() + 1).getTime() / 1000, now);
  return from < to ? { from, to } : null;
}

export function localDate(t: number): string {
  const d = new Date(t * 1000);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}
