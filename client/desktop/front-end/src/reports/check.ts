// A report document checked as deeply as the screen reads it: the first
// field that is missing or of another form is named, so a damaged saved
// report is told in words instead of failing while it is drawn.
import type { OpenedReport } from "./ops";

// A check answers the path of the first bad field below its value, "" for
// the value itself, or null when all is well.
type Check = (v: unknown) => string | null;

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

const is = (test: (v: unknown) => boolean): Check => (v) => (test(v) ? null : "");
const text = is((v) => typeof v === "string");
const num = is((v) => typeof v === "number" && Number.isFinite(v));
const bool = is((v) => typeof v === "boolean");
const oneOf = (...values: string[]) => is((v) => typeof v === "string" && values.includes(v));

const nullable =
  (c: Check): Check =>
  (v) =>
    v === null ? null : c(v);
// A member newer than some saved reports: there it is absent, which reads as null.
const absentOrNullable = (c: Check): Check => (v) => (v === undefined ? null : nullable(c)(v));

const join = (head: string, rest: string) => (rest === "" ? head : rest.startsWith("[") ? head + rest : `${head}.${rest}`);

const list =
  (c: Check): Check =>
  (v) => {
    if (!Array.isArray(v)) return "";
    for (let i = 0; i < v.length; i++) {
      const bad = c(v[i]);
      if (bad !== null) return join(`[${i}]`, bad);
    }
    return null;
  };

const record =
  (fields: Record<string, Check>): Check =>
  (v) => {
    if (!isObj(v)) return "";
    for (const [name, c] of Object.entries(fields)) {
      const bad = c(v[name]);
      if (bad !== null) return join(name, bad);
    }
    return null;
  };

const pair = is((v) => Array.isArray(v) && v.length === 2 && v.every((x) => typeof x === "number" && Number.isFinite(x)));
const period = record({ from: num, to: num });
const textPairs = (a: string, b: string) => list(record({ [a]: text, [b]: text }));

const rowCharts: Record<string, Check> = {
  spread: record({ bins: list(record({ lo_us: num, hi_us: num, count: num })) }),
  split: record({ sql_pct: num, lock_pct: num, code_pct: num }),
  days: record({ days: list(record({ date: text, median_us: nullable(num) })) }),
};
const rowChart: Check = (v) => (isObj(v) && typeof v.kind === "string" && v.kind in rowCharts ? rowCharts[v.kind](v) : "");

const detailTable = record({
  title: text,
  columns: list(record({ id: text, title: text, unit: text })),
  rows: list(record({ cells: list(record({ text, value: nullable(num) })), series_ref: nullable(text), chart: nullable(rowChart) })),
  rows_by_harm: bool,
});

const block = record({
  id: text,
  title: text,
  scope: oneOf("server", "infobase"),
  state: oneOf("ready", "collecting", "needs_enable", "unavailable"),
  enable_source: nullable(text),
  history: record({ days: num, need_days: num }),
  headline: nullable(record({ text, value: nullable(num), change: nullable(record({ text, verdict: text })) })),
  series_refs: list(text),
  spark_refs: list(text),
  details: list(detailTable),
  sources: list(text),
  coverage_gaps: nullable(list(pair)),
  recorded_from: absentOrNullable(num),
});

const reportDocument = record({
  header: record({
    server: nullable(text),
    infobase: text,
    infobases: textPairs("id", "name"),
    period,
    compare: nullable(
      record({ period, active_users: nullable(num), compare_active_users: nullable(num), users_note: nullable(text) }),
    ),
  }),
  readiness: record({ total: num, ready: num, collecting: num, needs_enable: num, unavailable: num }),
  passport: nullable(record({ summary: text, warnings: list(record({ id: text, text, source: text })), facts: textPairs("label", "text") })),
  infobases_view: nullable(record({ summary: detailTable, share_by_hour: nullable(detailTable) })),
  blocks: list(block),
  day_utc_offset_s: num,
});

// Only what a change mark is drawn from; a missing infobase means every one.
const changeMark = record({ ts: num, kind: text, title: text, infobase: is((v) => v === undefined || v === null || typeof v === "string") });

const savedParts = record({
  report: reportDocument,
  conclusion: nullable(record({ summary: text, paragraphs: list(text), created_at: text })),
  change_marks: nullable(list(changeMark)),
});

// What is wrong with a live report or with the parts of a saved one, in
// words for the user; null when the screen can draw it.
function problem(check: Check, v: unknown, what: string): string | null {
  const bad = check(v);
  if (bad === null) return null;
  return bad === "" ? `${what} не той формы` : `поле ${bad} отсутствует или не той формы`;
}

export const reportProblem = (v: unknown) => problem(reportDocument, v, "отчёт");
export const savedReportProblem = (v: Partial<OpenedReport>) => problem(savedParts, v, "сохранённый отчёт");
