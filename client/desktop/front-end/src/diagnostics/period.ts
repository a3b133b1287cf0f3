// The period of the diagnostics screen.

export type PeriodId = "day" | "week" | "quarter" | "custom";

export const periods: { id: PeriodId; label: string; length: number }[] = [
  { id: "day", label: "Сутки", length: 86_400 },
  { id: "week", label: "Неделя", length: 7 * 86_400 },
  { id: "quarter", label: "Квартал", length: 90 * 86_400 },
  { id: "custom", label: "Произвольно", length: 0 },
];

export type Period = { from: number; to: number };

// Midnight of a YYYY-MM-DD date: in the server's wall time once its offset is
// known, else in this computer's local time.
function dayStart(date: string, offset: number | null): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
  const ms = offset === null ? new Date(y, mo, d).getTime() : Date.UTC(y, mo, d) - offset * 1000;
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : null;
}

export function periodOf(id: PeriodId, now: number, custom: { start: string; end: string }, offset: number | null): Period {
  const fallback = { from: now - 86_400, to: now };
  if (id !== "custom") return { from: now - periods.find((p) => p.id === id)!.length, to: now };
  const from = dayStart(custom.start, offset);
  const endDay = dayStart(custom.end, offset);
  if (from === null || endDay === null || endDay < from) return fallback;
  return { from, to: endDay + 86_400 };
}

export const stepOf = (p: Period) => (p.to - p.from <= 8 * 86_400 ? 300 : 3600);

const two = (n: number) => String(n).padStart(2, "0");

// The YYYY-MM-DD of a moment, in the same wall time as dayStart.
export function dateOf(ts: number, offset: number | null): string {
  const d = offset === null ? new Date(ts * 1000) : new Date((ts + offset) * 1000);
  return offset === null
    ? `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`
    : `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`;
}

// A focus covers the days from its start to its end.
export function customOfFocus(focus: Period, offset: number | null) {
  return { start: dateOf(focus.from, offset), end: dateOf(Math.max(focus.from, focus.to - 1), offset) };
}
