// How a report block reads in its row and in its panel.
import { parseSeriesRef } from "../series/refs";
import { plural } from "../text/plural";
import type { Block, DetailTable } from "./document";

const dayWords = ["дня", "дней", "дней"] as const;

export function mainText(b: Block, withHeadline = true): string {
  if (withHeadline && b.headline) return b.headline.text;
  if (b.state === "collecting") return b.history.need_days > 0 ? `${b.history.days} из ${b.history.need_days} ${plural(b.history.need_days, dayWords)}` : "";
  if (b.state === "ready" && !b.headline) return "данных за период нет";
  return "";
}

export function preliminaryNote(b: Block): string | null {
  const { days, need_days } = b.history;
  if (!b.headline || b.headline.value === null || !(days > 0 && days < need_days)) return null;
  return `предварительно, ${days} из ${need_days} ${plural(need_days, dayWords)}`;
}

export function progress(b: Block): number | null {
  if (b.state !== "collecting" || b.history.need_days <= 0) return null;
  return Math.min(1, Math.max(0, b.history.days / b.history.need_days));
}

export const badges: Record<string, { text: string; tone: "accent" | "warning" | "muted" } | null> = {
  ready: null,
  collecting: { text: "собирается", tone: "accent" },
  needs_enable: { text: "нужно включить", tone: "warning" },
  unavailable: { text: "недоступно", tone: "muted" },
};

export function changeTone(verdict: string): "worse" | "better" | "neutral" {
  if (verdict === "worse" || verdict === "appeared") return "worse";
  if (verdict === "better" || verdict === "gone") return "better";
  return "neutral";
}

const distinct = (refs: readonly string[]) => [...new Set(refs)];

// The row's sparkline: every spark reference, or none when one is not valid.
export function sparkRefs(b: Block): string[] {
  const refs = distinct(b.spark_refs);
  return refs.every((r) => parseSeriesRef(r)) ? refs : [];
}

export function panelCharts(b: Block): { main: string[]; further: string[] } {
  const sparks = distinct(b.spark_refs);
  let main: string[] = [];
  if (sparks.length > 1) main = sparks.every((r) => parseSeriesRef(r)) ? sparks : [];
  else {
    const first = sparks.find((r) => parseSeriesRef(r)) ?? b.series_refs.find((r) => parseSeriesRef(r));
    main = first ? [first] : [];
  }
  const inRows = new Set(b.details.flatMap((t) => t.rows.map((r) => r.series_ref).filter((r): r is string => !!r)));
  const further = distinct(b.series_refs).filter((r) => parseSeriesRef(r) && !main.includes(r) && !inRows.has(r));
  return { main, further };
}

export function emptyPanelText(b: Block): string {
  switch (b.state) {
    case "ready":
      return "Подробностей за период нет.";
    case "needs_enable":
      return "Подробностей нет: источник данных не включён.";
    case "unavailable":
      return "Подробностей нет: блок недоступен.";
    default:
      return b.history.need_days <= 0
        ? "Подробности появятся, когда наберётся история."
        : `Подробности появятся, когда соберётся история: ${mainText(b, false)}.`;
  }
}

const two = (n: number) => String(n).padStart(2, "0");
const day = (d: Date) => `${two(d.getUTCDate())}.${two(d.getUTCMonth() + 1)}`;
const hm = (d: Date) => `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`;
const at = (ts: number, offset: number) => new Date((ts + offset) * 1000);

function gapText(from: number, to: number, offset: number): string {
  const a = at(from, offset);
  const b = at(to, offset);
  return day(a) === day(b) ? `${day(a)} ${hm(a)}–${hm(b)}` : `${day(a)} ${hm(a)}–${day(b)} ${hm(b)}`;
}

// What a block claims of the period: its gaps and, when the recording began
// inside the period, that start, before which nothing was measured either.
export type Coverage = { gaps: readonly [number, number][]; recordedFrom: number | null };

// null for a block without a source, which claims no coverage.
export function blockCoverage(b: Block): Coverage | null {
  return b.coverage_gaps ? { gaps: b.coverage_gaps, recordedFrom: b.recorded_from ?? null } : null;
}

export function coverageText({ gaps, recordedFrom }: Coverage, offset: number, all = false): string {
  const shown = all ? gaps : gaps.slice(0, 3);
  const more = gaps.length - shown.length;
  const parts: string[] = [];
  if (recordedFrom !== null) {
    const start = at(recordedFrom, offset);
    parts.push(`запись идёт с ${day(start)} ${hm(start)}`);
  }
  if (gaps.length > 0) parts.push(`нет данных: ${shown.map(([f, t]) => gapText(f, t, offset)).join(", ")}${more > 0 ? ` и ещё ${more}` : ""}`);
  return parts.join("; ");
}

const percent = (v: number) => Math.round(v * 10_000) / 100;

// The full print's bar of the period with each stretch without data, clipped
// to it, at its place and width in per cent; the stretch before the recording
// began is marked as a gap is.
export function coverageStrip({ gaps, recordedFrom }: Coverage, period: { from: number; to: number }) {
  const span = period.to - period.from;
  const missing: (readonly [number, number])[] = recordedFrom !== null ? [[period.from, recordedFrom], ...gaps] : [...gaps];
  const marks =
    span > 0
      ? missing
          .map(([f, t]) => [Math.max(f, period.from), Math.min(t, period.to)] as const)
          .filter(([f, t]) => t > f)
          .map(([f, t]) => ({ left: percent((f - period.from) / span), width: percent((t - f) / span) }))
      : [];
  return { name: marks.length === 0 ? "Период покрыт целиком" : "Период покрыт с разрывами", marks };
}

const rowWords = ["строка", "строки", "строк"] as const;

export type TableView = {
  columns: { label: string; numeric: boolean }[];
  withCharts: boolean;
  withSparklines: boolean;
  hidden: number;
  moreText: string | null;
};

export function tableView(t: DetailTable, full = false): TableView {
  const columns = t.columns.map((c, i) => ({
    label: c.unit ? `${c.title}, ${c.unit}` : c.title,
    numeric: c.id !== "change" && t.rows.some((r) => typeof r.cells[i]?.value === "number"),
  }));
  const hidden = !full && t.rows_by_harm && t.rows.length > 4 ? t.rows.length - 3 : 0;
  return {
    columns,
    withCharts: t.rows.some((r) => r.chart),
    withSparklines: t.rows.some((r) => r.series_ref),
    hidden,
    moreText: hidden > 0 ? `ещё ${hidden} ${plural(hidden, rowWords)} ▸` : null,
  };
}

// The question a block hands to a new conversation.
export function blockQuestion(
  b: Block,
  report: { server: string | null; infobaseName: string | null; period: { from: number; to: number }; offset: number },
): string {
  const date = (t: number) => {
    const d = new Date((t + report.offset) * 1000);
    return `${two(d.getUTCDate())}.${two(d.getUTCMonth() + 1)}.${d.getUTCFullYear()}`;
  };
  const context = [
    report.server ? `Сервер ${report.server}` : null,
    report.infobaseName === null ? "все базы" : `база «${report.infobaseName}»`,
    `период с ${date(report.period.from)} по ${date(report.period.to - 1)}`,
  ]
    .filter(Boolean)
    .join(", ");
  const ctx = context.charAt(0).toUpperCase() + context.slice(1);
  const scope = b.scope === "server" ? " (весь сервер)" : "";
  const note = preliminaryNote(b);
  const state = b.headline
    ? `${mainText(b)}${note ? ` (${note})` : ""}`
    : [badges[b.state]?.text ?? "", mainText(b)].filter((s) => s !== "").join(", ");
  return `Разберись по отчёту о производительности. ${ctx}. Блок «${b.title}»${scope}: ${state}. В чём причина и что с этим делать?`;
}
