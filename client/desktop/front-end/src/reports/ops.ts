// Executor calls of the reports screen, each reply checked against its shape.
import { request } from "../ipc/client";
import { isRequestError } from "../ipc/requestError";
import { isSeriesRecord } from "../metrics/ops";
import { savedReportProblem } from "./check";
import type { Period, ReportDocument } from "./document";

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const num = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isPeriod = (v: unknown): v is Period => isObj(v) && num(v.from) && num(v.to);
const textOrNull = (v: unknown) => v === null || typeof v === "string";

export class SavedReportReplyError extends Error {
  constructor(type: string) {
    super(`${type}: ответ исполнителя не по договору`);
    this.name = "SavedReportReplyError";
  }
}

export class ReportSummaryReplyError extends Error {
  constructor(type: string) {
    super(`${type}: ответ исполнителя не по договору`);
    this.name = "ReportSummaryReplyError";
  }
}

async function payloadOf(type: string, payload: Obj = {}): Promise<Obj> {
  const p = (await request(type, payload)).payload;
  return isObj(p) ? p : {};
}

export type ReportRequest = { infobase: string; period: Period; compare: Period | null };

export async function buildReport(req: ReportRequest): Promise<ReportDocument> {
  const type = "qel/report.build";
  const p = await payloadOf(type, { infobase: req.infobase, period: req.period, compare: req.compare });
  if (!isObj(p.header) || !Array.isArray(p.blocks)) throw new Error(`${type}: ответ исполнителя не по договору`);
  return p as unknown as ReportDocument;
}

export type CompareMode = "previous" | "event" | "baseline";
export type CompareEvent = { kind: string; ts: number; title: string };

export type SavedInfo = {
  id: number;
  name: string;
  infobase: string;
  period: Period;
  compare: Period | null;
  compare_mode: CompareMode | null;
  compare_event: CompareEvent | null;
  report_format: number;
  saved_at: string;
};

function isInfo(v: unknown): v is SavedInfo {
  return (
    isObj(v) &&
    num(v.id) &&
    typeof v.name === "string" &&
    typeof v.infobase === "string" &&
    isPeriod(v.period) &&
    (v.compare === null || isPeriod(v.compare)) &&
    (v.compare_mode === null || v.compare_mode === "previous" || v.compare_mode === "event" || v.compare_mode === "baseline") &&
    (v.compare_event === null || (isObj(v.compare_event) && typeof v.compare_event.kind === "string" && num(v.compare_event.ts) && typeof v.compare_event.title === "string")) &&
    num(v.report_format) &&
    typeof v.saved_at === "string"
  );
}

export type SaveRequest = {
  infobase: string;
  period: Period;
  compare: Period | null;
  compare_mode: CompareMode | null;
  compare_event: CompareEvent | null;
  name: string;
};

export type SaveOutcome = { saved: SavedInfo; refusal: null } | { saved: null; refusal: { code: string; text: string } };

export async function saveReport(req: SaveRequest): Promise<SaveOutcome> {
  const type = "qel/report.save";
  const p = await payloadOf(type, req);
  const refusal = p.refusal;
  if (isInfo(p.saved) && refusal === null) return { saved: p.saved, refusal: null };
  if (p.saved === null && isObj(refusal) && (refusal.code === "too_many" || refusal.code === "too_large") && typeof refusal.text === "string")
    return { saved: null, refusal: { code: refusal.code, text: refusal.text } };
  throw new SavedReportReplyError(type);
}

export async function listReports(): Promise<SavedInfo[]> {
  const type = "qel/report.list";
  const p = await payloadOf(type);
  if (!Array.isArray(p.reports) || !p.reports.every(isInfo)) throw new SavedReportReplyError(type);
  return p.reports;
}

export type ChartPoints = { series_ref: string; series: import("../charts/series").SeriesRecord }[];

export type OpenedReport = {
  info: SavedInfo;
  report: ReportDocument;
  conclusion: null | { summary: string; paragraphs: string[]; created_at: string };
  chart_points: ChartPoints | null;
  change_marks: unknown[] | null;
};

// The executor tells a stored text it cannot read in its decoder's English.
const unreadable = (err: unknown) => isRequestError(err) && /json \(de\)serialization error/.test(err.humanMessage);

export async function getReport(id: number): Promise<OpenedReport | null> {
  const type = "qel/report.get";
  const p = await payloadOf(type, { id }).catch((err: unknown) => {
    throw unreadable(err) ? new Error("исполнитель не может прочитать сохранённую запись — она повреждена") : err;
  });
  if (p.saved === null) return null;
  const s = p.saved;
  const ok =
    isObj(s) &&
    isInfo(s.info) &&
    Array.isArray(s.rules_versions) &&
    Array.isArray(s.apdex_targets) &&
    (s.chart_points === null ||
      (Array.isArray(s.chart_points) &&
        s.chart_points.every((c) => isObj(c) && typeof c.series_ref === "string" && isSeriesRecord(c.series))));
  if (!ok) throw new SavedReportReplyError(type);
  const bad = savedReportProblem(s);
  if (bad) throw new Error(bad);
  return s as unknown as OpenedReport;
}

export async function deleteReport(id: number): Promise<boolean> {
  const type = "qel/report.delete";
  const p = await payloadOf(type, { id });
  if (typeof p.deleted !== "boolean") throw new SavedReportReplyError(type);
  return p.deleted;
}

export async function setReportBaseline(infobaseId: string, period: Period | null) {
  const p = await payloadOf("qel/profile.set_report_baseline", {
    infobase_id: infobaseId,
    from: period?.from ?? null,
    to: period?.to ?? null,
  });
  if (typeof p.updated !== "boolean" || !textOrNull(p.code ?? null) || !textOrNull(p.detail ?? null))
    throw new Error("ответ исполнителя без признака записи");
  return { updated: p.updated, code: (p.code ?? null) as string | null, detail: (p.detail ?? null) as string | null };
}

export type Conclusion = {
  infobase: string;
  period_days: number;
  period: Period;
  summary: string;
  paragraphs: string[];
  hardware_verdict: string | null;
  skill_version: string | null;
  created_at: string;
};

function isConclusion(v: unknown): v is Conclusion {
  return (
    isObj(v) &&
    typeof v.infobase === "string" &&
    num(v.period_days) &&
    isPeriod(v.period) &&
    typeof v.summary === "string" &&
    Array.isArray(v.paragraphs) &&
    v.paragraphs.every((x) => typeof x === "string") &&
    textOrNull(v.hardware_verdict) &&
    textOrNull(v.skill_version) &&
    typeof v.created_at === "string"
  );
}

export async function getSummary(infobase: string, periodDays: number): Promise<Conclusion | null> {
  const type = "qel/report_summary.get";
  const p = await payloadOf(type, { infobase, period_days: periodDays });
  if (p.summary === null) return null;
  if (!isConclusion(p.summary)) throw new ReportSummaryReplyError(type);
  return p.summary;
}

export async function saveSummary(c: Omit<Conclusion, "created_at">): Promise<Conclusion> {
  const type = "qel/report_summary.save";
  const p = await payloadOf(type, c);
  if (!isConclusion(p.summary)) throw new ReportSummaryReplyError(type);
  return p.summary;
}
