// The conclusion in words that the assistant writes from a report's digest.
import { plural } from "../text/plural";
import type { Period, ReportDocument } from "./document";
import type { CompareMode } from "./ops";

// Calendar days from the day of from to the day of to − 1, both included.
export function summaryDays(p: Period, offset: number | null): number {
  const server = offset !== null && (p.from + offset) % 86_400 === 0;
  const dayIndex = (t: number) => {
    if (server) return Math.floor((t + offset!) / 86_400);
    const d = new Date(t * 1000);
    return Math.round(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86_400_000);
  };
  return Math.max(1, dayIndex(p.to - 1) - dayIndex(p.from) + 1);
}

const dayWords = ["сутки", "суток", "суток"] as const;
const modeTexts: Record<CompareMode, string> = {
  previous: "Сравнение с предыдущим периодом.",
  event: "Сравнение до и после события.",
  baseline: "Сравнение к точке отсчёта.",
};

export function summaryRequestText(doc: ReportDocument, mode: CompareMode | null, days: number): string {
  const h = doc.header;
  const compare = h.compare && mode ? ` cmode=${mode} cfrom=${h.compare.period.from} cto=${h.compare.period.to}` : "";
  const first = `[[qel-screen from=${h.period.from} to=${h.period.to} infobase=${h.infobase}${compare}]]`;
  const daysText = days === 1 ? "за последние сутки" : `за последние ${days} ${plural(days, dayWords)}`;
  const modeText = mode ? ` ${modeTexts[mode]}` : "";
  const name = h.infobases.find((b) => b.id === h.infobase)?.name ?? h.infobase;
  const question =
    h.infobase === "all"
      ? `Сформируй итог отчёта о производительности по всем базам отчёта ${daysText}.${modeText}`
      : `Сформируй итог отчёта о производительности по базе «${name}» (идентификатор ${h.infobase}) ${daysText}.${modeText}`;
  return `${first}\n${question}`;
}

export type Written = { summary: string; paragraphs: string[]; hardware_verdict: string | null };

export function readAnswer(result: Record<string, unknown> | null): Written {
  const summary = typeof result?.summary === "string" ? result.summary.trim() : "";
  const paragraphs = Array.isArray(result?.paragraphs)
    ? (result!.paragraphs as unknown[]).filter((p): p is string => typeof p === "string").map((p) => p.trim()).filter((p) => p !== "")
    : [];
  if (summary === "" || paragraphs.length === 0) throw new Error("помощник не вернул итог");
  const verdict = typeof result?.hardware_verdict === "string" ? result.hardware_verdict.trim() : "";
  return { summary, paragraphs, hardware_verdict: verdict === "" ? null : verdict };
}

export function failedText(message: string): string {
  const m = message.trim().replace(/\.$/, "");
  const again = m.endsWith("Повторите запрос") || m.endsWith("Попробуйте ещё раз") ? "" : " Попробуйте ещё раз.";
  return `Не удалось сформировать вывод: ${m}.${again}`;
}
