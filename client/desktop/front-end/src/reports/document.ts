// The report document as the page reads it.
import type { RowChartData } from "../charts/rowCharts";

export type Cell = { text: string; value: number | null };
export type DetailRow = { cells: Cell[]; series_ref: string | null; chart: RowChartData | null };
export type DetailTable = { title: string; columns: { id: string; title: string; unit: string }[]; rows: DetailRow[]; rows_by_harm: boolean };

export type BlockState = "ready" | "collecting" | "needs_enable" | "unavailable";

export type Block = {
  id: string;
  title: string;
  scope: "server" | "infobase";
  state: BlockState;
  enable_source: string | null;
  history: { days: number; need_days: number };
  headline: null | { text: string; value: number | null; change: null | { text: string; verdict: string } };
  series_refs: string[];
  spark_refs: string[];
  details: DetailTable[];
  sources: string[];
  // null: the block has no source, so it claims no coverage.
  coverage_gaps: [number, number][] | null;
  // Where the recording began, when inside the period: the stretch before it
  // is neither a gap nor covered. Absent from reports saved before it was kept.
  recorded_from?: number | null;
};

export type Period = { from: number; to: number };

export type ReportDocument = {
  header: {
    server: string | null;
    infobase: string;
    infobases: { id: string; name: string }[];
    period: Period;
    compare: null | { period: Period; active_users: number | null; compare_active_users: number | null; users_note: string | null };
  };
  readiness: { total: number; ready: number; collecting: number; needs_enable: number; unavailable: number };
  passport: null | { summary: string; warnings: { id: string; text: string; source: string }[]; facts: { label: string; text: string }[] };
  infobases_view: null | { summary: DetailTable; share_by_hour: DetailTable | null };
  blocks: Block[];
  day_utc_offset_s: number;
};

const reportSources: Record<string, string> = {
  eventlog: "журнал регистрации",
  techlog: "технологический журнал",
  bsp: "замеры БСП",
  collector: "собственная запись",
  dbms: "СУБД",
};

export const reportSourceLabel = (s: string) => reportSources[s] ?? s;
export const sourcesLine = (sources: readonly string[]) => `источник: ${[...new Set(sources.map(reportSourceLabel))].join(", ")}`;

const two = (n: number) => String(n).padStart(2, "0");

// DD.MM of [from, to − 1], with the years when they differ; in the server's
// days when from is one of its midnights, else in this computer's.
export function rangeLabel(p: Period, offset: number | null): string {
  const server = offset !== null && (p.from + offset) % 86_400 === 0;
  const parts = (t: number) => {
    const d = server ? new Date((t + offset!) * 1000) : new Date(t * 1000);
    return server
      ? { d: d.getUTCDate(), m: d.getUTCMonth() + 1, y: d.getUTCFullYear() }
      : { d: d.getDate(), m: d.getMonth() + 1, y: d.getFullYear() };
  };
  const a = parts(p.from);
  const b = parts(p.to - 1);
  const text = (x: { d: number; m: number; y: number }, year: boolean) => `${two(x.d)}.${two(x.m)}${year ? `.${x.y}` : ""}`;
  const years = a.y !== b.y;
  return `${text(a, years)}–${text(b, years)}`;
}
