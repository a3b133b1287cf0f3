// The auto-detection result turned into the review table.
import { checkKeys, labels, otherSection, perInfobaseKeys, phaseOfKey, sections } from "./labels";
import { portText } from "./finalKeys";

type Obj = Record<string, unknown>;

export type Infobase = {
  id: string;
  name: string;
  purpose: string;
  dbms: string;
  db_server: string;
  db_name: string;
  eventlog_path: string;
  in_reports: boolean;
};

export type Failure = { reason: string; setting?: string };
export type RowStatus = "found" | "failed" | "needs_input";
export type Row = { key: string; label: string; value?: unknown; status: RowStatus; failure?: Failure; group: string };

export type Checked = { id: string; rows: Row[]; values: Obj; t4Failure: Failure | null };

export type Review = {
  rows: Row[];
  infobases: Infobase[];
  chatId: string | null;
  checked: Checked | null;
  journalsSearched: boolean;
  values: Obj;
};

const str = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const present = (v: unknown) => v !== undefined && v !== null && v !== "";

export function formatValue(v: unknown): string {
  if (v === undefined || v === null) return "";
  if (typeof v === "string") return v;
  if (typeof v === "boolean") return v ? "да" : "нет";
  if (typeof v === "number") return String(v);
  if (Array.isArray(v)) return `${v.length} шт.`;
  return JSON.stringify(v);
}

// The server's system as the page names it elsewhere; the value itself stays as detected.
const systemNames: Record<string, string> = { linux: "Linux", windows: "Windows" };

export function shownValue(row: Row): string {
  const text = formatValue(row.value);
  return row.key === "os_type" ? (systemNames[text.toLowerCase()] ?? text) : text;
}

export function infobaseRecords(list: unknown, dirs: unknown): Infobase[] {
  const paths = new Map<string, string>();
  for (const d of Array.isArray(dirs) ? dirs : []) {
    if (!isObj(d)) continue;
    const id = str(d.infobase_id).toLowerCase();
    if (id && !paths.has(id)) paths.set(id, str(d.path));
  }
  const records: Infobase[] = [];
  for (const e of Array.isArray(list) ? list : []) {
    if (!isObj(e)) continue;
    const id = str(e.id).trim();
    if (!id) continue;
    records.push({
      id,
      name: str(e.name),
      purpose: "",
      dbms: str(e.dbms),
      db_server: str(e.db_server),
      db_name: str(e.db_name),
      eventlog_path: paths.get(id.toLowerCase()) ?? "",
      in_reports: true,
    });
  }
  return records;
}

export const chooseChatBase = (bases: Infobase[]): Infobase | null => bases.find((b) => b.db_server !== "") ?? bases[0] ?? null;

const groupOf = (key: string) => sections.find(([, keys]) => keys.includes(key))?.[0] ?? otherSection;

export const makeRow = (key: string, status: RowStatus, extra: Partial<Row> = {}): Row => ({
  key,
  label: labels[key] ?? key,
  status,
  group: groupOf(key),
  ...extra,
});

// Rows by section, then by place in the section; unknown keys last, as they came.
export function sortRows(rows: Row[]): Row[] {
  const order = sections.flatMap(([, keys]) => keys);
  const rank = (r: Row) => {
    const i = order.indexOf(r.key);
    return i < 0 ? order.length : i;
  };
  return rows.map((r, i) => ({ r, i })).sort((a, b) => rank(a.r) - rank(b.r) || a.i - b.i).map(({ r }) => r);
}

type Phases = { failures: Map<string, Failure>; skipped: Set<string> };

export function readPhases(phases: unknown): Phases {
  const failures = new Map<string, Failure>();
  const skipped = new Set<string>();
  for (const p of Array.isArray(phases) ? phases : []) {
    if (!isObj(p)) continue;
    const status = isObj(p.status) ? p.status : { state: p.status };
    const phase = str(p.phase);
    if (status.state === "failed") {
      const reason = status.unreachable === true ? "mcp_unavailable" : str(status.category) || "other";
      const setting = str(status.setting);
      failures.set(phase, setting ? { reason, setting } : { reason });
    } else if (status.state === "timeout") failures.set(phase, { reason: "timeout" });
    else if (status.state === "skipped") skipped.add(phase);
  }
  return { failures, skipped };
}

function phaseRow(key: string, p: Phases): Row | null {
  const phase = phaseOfKey[key];
  const failure = p.failures.get(phase);
  if (failure) return makeRow(key, "failed", { failure });
  if (p.skipped.has(phase)) return makeRow(key, "needs_input");
  return null;
}

export function buildReview(result: Obj): Review {
  const fields = isObj(result.fields) ? result.fields : {};
  const { eventlog_dirs: dirs, ...rest } = fields;
  const journalsSearched = Array.isArray(dirs);
  const infobases = infobaseRecords(rest.infobases, dirs);
  const chat = chooseChatBase(infobases);
  const values: Obj = { ...rest };
  if (Array.isArray(rest.infobases)) values.infobases = infobases;
  if (chat && journalsSearched) delete values.eventlog_path;
  if (chat) for (const k of perInfobaseKeys) if (chat[k] !== "") values[k] = chat[k];
  for (const k of ["onec_cluster_host", "onec_cluster_port"]) if (!present(values[k])) delete values[k];

  const phases = readPhases(result.phases);
  const rows: Row[] = Object.entries(values).map(([key, value]) => makeRow(key, "found", { value }));
  const has = (key: string) => rows.some((r) => r.key === key);
  for (const key of Object.keys(phaseOfKey)) {
    if (key in values) continue;
    const row = phaseRow(key, phases);
    if (row) rows.push(row);
  }
  if (present(values.cluster_id)) {
    for (const k of ["onec_cluster_host", "onec_cluster_port"]) if (!has(k)) rows.push(makeRow(k, "needs_input"));
  }
  if (journalsSearched && !has("eventlog_path")) rows.push(makeRow("eventlog_path", "needs_input"));
  if (chat) for (const k of ["dbms", "db_server", "db_name"]) if (!has(k)) rows.push(makeRow(k, "needs_input"));

  const checkRows = rows.filter((r) => checkKeys.includes(r.key));
  const checked: Checked | null =
    chat && checkRows.some((r) => r.status !== "needs_input")
      ? {
          id: chat.id,
          rows: checkRows,
          values: Object.fromEntries(checkRows.filter((r) => r.status === "found").map((r) => [r.key, r.value])),
          t4Failure: phases.failures.get("T4") ?? null,
        }
      : null;
  return { rows: sortRows(rows), infobases, chatId: chat?.id ?? null, checked, journalsSearched, values };
}

// The rows and draft keys after the user picks another chat infobase.
export function chooseBase(review: Review, id: string): { review: Review; draft: Obj } {
  const base = review.infobases.find((b) => b.id === id)!;
  const isChecked = review.checked?.id === id;
  const dropped = new Set<string>([...perInfobaseKeys, ...checkKeys]);
  const rows = review.rows.filter((r) => !dropped.has(r.key));
  for (const key of perInfobaseKeys) {
    if (base[key] !== "") rows.push(makeRow(key, "found", { value: base[key] }));
    else if (key === "db_server" && isChecked && review.checked?.t4Failure)
      rows.push(makeRow(key, "failed", { failure: review.checked.t4Failure }));
    else if (key === "eventlog_path" && !review.journalsSearched) {
      const before = review.rows.find((r) => r.key === "eventlog_path");
      if (before) rows.push(before.status === "found" ? makeRow(key, "needs_input") : before);
    } else rows.push(makeRow(key, "needs_input"));
  }
  if (isChecked && review.checked) rows.push(...review.checked.rows);
  const checks = isChecked && review.checked ? { ...resetChecks(), ...review.checked.values } : resetChecks();
  const draft: Obj = { chat_infobase_id: id, ...Object.fromEntries(perInfobaseKeys.map((k) => [k, base[k]])), ...checks };
  return { review: { ...review, rows: sortRows(rows), chatId: id }, draft };
}

function resetChecks(): Obj {
  return { dbms_version: "", db_trust_server_certificate: false, dbms_read_only_ok: false, eventlog_format_ok: false };
}

// A corrected value and the keys it writes to the draft.
export function editValue(review: Review, key: string, value: string): { review: Review; draft: Obj } {
  let rows = review.rows.map((r) => (r.key === key ? makeRow(key, "found", { value }) : r));
  if (!rows.some((r) => r.key === key)) rows.push(makeRow(key, "found", { value }));
  if (key === "cluster_id") {
    rows = rows.filter((r) => r.key !== "onec_cluster_host" && r.key !== "onec_cluster_port");
    rows.push(makeRow("onec_cluster_host", "needs_input"), makeRow("onec_cluster_port", "needs_input"));
    return { review: { ...review, rows: sortRows(rows) }, draft: { cluster_id: value, onec_cluster_host: "", onec_cluster_port: "" } };
  }
  const chat = review.infobases.find((b) => b.id === review.chatId);
  if (chat && (perInfobaseKeys as readonly string[]).includes(key)) {
    const infobases = review.infobases.map((b) => (b.id === chat.id ? { ...b, [key]: value } : b));
    return { review: { ...review, rows: sortRows(rows), infobases }, draft: { [key]: value, infobases } };
  }
  return { review: { ...review, rows: sortRows(rows) }, draft: { [key]: value } };
}

const rowValue = (review: Review, key: string) => review.rows.find((r) => r.key === key && r.status === "found")?.value;

// Null when the flow may go on; else the text that keeps it on the review.
export function hostPortError(review: Review): string | null {
  if (!present(rowValue(review, "cluster_id"))) return null;
  const host = str(rowValue(review, "onec_cluster_host")).trim();
  if (host !== "" && portText(rowValue(review, "onec_cluster_port")) !== "") return null;
  return "Для выбранного кластера заполните хост и порт от 1 до 65535 в таблице.";
}

export const needsSurvey = (review: Review) =>
  review.rows.some((r) => r.status === "needs_input" && r.key !== "onec_cluster_host" && r.key !== "onec_cluster_port");
