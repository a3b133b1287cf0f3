// What the reports screen asks for: the selection, the request it makes and
// the texts that describe it.
import { plural } from "../text/plural";
import type { InfobaseChoice } from "../series/infobases";
import { rangeLabel, type Period, type ReportDocument } from "./document";
import type { CompareMode, ReportRequest } from "./ops";

export type Mode = "period" | "event" | "baseline";
export type Selection = {
  mode: Mode;
  period: "week" | "month";
  compare: "previous" | "none";
  infobase: string;
  eventTs: number | null;
  eventWindow: 1 | 3 | 7 | 14 | 30;
};

export const defaultSelection: Selection = { mode: "period", period: "week", compare: "previous", infobase: "all", eventTs: null, eventWindow: 7 };

export const periodDays = { week: 7, month: 30 } as const;
export const periodLabels = { week: "Неделя", month: "Месяц" } as const;
export const modeLabels: Record<Mode, string> = { period: "Период к периоду", event: "До и после события", baseline: "К точке отсчёта" };
export const eventWindows = [1, 3, 7, 14, 30] as const;
const dayWords = ["день", "дня", "дней"] as const;
export const windowLabel = (n: number) => `${n} ${plural(n, dayWords)} до и после`;
export const compareLabel = (period: Selection["period"]) => (period === "week" ? "Предыдущая неделя" : "Предыдущий месяц");

// The start of the day `back` days before the day of t: a server midnight
// once its offset is known, else a local one.
export function dayStart(t: number, offset: number | null, back = 0): number {
  if (offset === null) {
    const d = new Date(t * 1000);
    return new Date(d.getFullYear(), d.getMonth(), d.getDate() - back).getTime() / 1000;
  }
  return Math.floor((t + offset) / 86_400) * 86_400 - offset - back * 86_400;
}

// The current, unfinished day is the first of the d days.
export const periodRange = (days: number, now: number, offset: number | null): Period => ({ from: dayStart(now, offset, days - 1), to: now });
export const previousRange = (p: Period, days: number, offset: number | null): Period => ({ from: dayStart(p.from, offset, days), to: p.from });

export type Baselines = ReadonlyMap<string, Period>;
export const baselineKey = (id: string) => id.trim().toLowerCase();

export function requestOf(s: Selection, now: number, offset: number | null, baselines: Baselines): ReportRequest | null {
  const days = periodDays[s.period];
  if (s.mode === "event") {
    if (s.eventTs === null) return null;
    const period = { from: s.eventTs, to: Math.min(s.eventTs + s.eventWindow * 86_400, now) };
    const length = period.to - period.from;
    if (length <= 0) return null;
    return { infobase: s.infobase, period, compare: { from: s.eventTs - length, to: s.eventTs } };
  }
  const period = periodRange(days, now, offset);
  if (s.mode === "baseline") return { infobase: s.infobase, period, compare: baselines.get(baselineKey(s.infobase)) ?? null };
  return { infobase: s.infobase, period, compare: s.compare === "previous" ? previousRange(period, days, offset) : null };
}

export const compareModeOf = (s: Selection): CompareMode | null =>
  s.mode === "baseline" ? "baseline" : s.mode === "event" ? "event" : s.compare === "previous" ? "previous" : null;

const samePeriod = (a: Period | null | undefined, b: Period | null | undefined) =>
  (!a && !b) || (!!a && !!b && a.from === b.from && a.to === b.to);

// An answer is taken only when it is the report of this very request.
export function answersRequest(req: ReportRequest, doc: ReportDocument): boolean {
  return doc.header.infobase === req.infobase && samePeriod(doc.header.period, req.period) && samePeriod(doc.header.compare?.period ?? null, req.compare);
}

export function infobasePart(infobase: string, doc: ReportDocument | null, choice: readonly InfobaseChoice[]): string {
  if (infobase === "all") {
    const n = doc && doc.header.infobase === "all" ? doc.header.infobases.length : 0;
    return n > 0 ? `все базы (${n})` : "все базы";
  }
  const fromDoc = doc?.header.infobase === infobase ? doc.header.infobases.find((b) => b.id === infobase)?.name : undefined;
  return `база «${fromDoc ?? choice.find((c) => c.id === infobase)?.name ?? infobase}»`;
}

export function headerLine(infobase: string, doc: ReportDocument | null, choice: readonly InfobaseChoice[]): string {
  const part = infobasePart(infobase, doc, choice);
  return doc ? `${doc.header.server ?? "сервер не определён"} · ${part}` : part;
}

export function periodLine(label: string, period: Period, compare: Period | null, offset: number | null): string {
  return `Период: ${label} · ${rangeLabel(period, offset)}${compare ? ` · сравнение с ${rangeLabel(compare, offset)}` : ""}`;
}

const readyWords = ["Готов", "Готово", "Готово"] as const;
const blockWords = ["блок", "блока", "блоков"] as const;
const collectingWords = ["собирается", "собираются", "собираются"] as const;
const unavailableWords = ["недоступен", "недоступны", "недоступны"] as const;

export function readinessLine(r: ReportDocument["readiness"]): string {
  let line = `${plural(r.ready, readyWords)} ${r.ready} ${plural(r.ready, blockWords)} из ${r.total}`;
  if (r.collecting > 0) line += ` · ${r.collecting} ${plural(r.collecting, collectingWords)}`;
  if (r.needs_enable > 0) line += ` · ${r.needs_enable} нужно включить`;
  if (r.unavailable > 0) line += ` · ${r.unavailable} ${plural(r.unavailable, unavailableWords)}`;
  return line;
}
