// The collector status turned into one line and the actions it allows.
import { dateTimeText } from "../text/dateText";

type Obj = Record<string, unknown>;

export type Consent = "detected" | "recommended_but_declined" | "not_detected";
export type StatusView = { on: boolean; line: string; install: boolean; remove: boolean; offer: boolean; declined: boolean };

const missing = "файл qel-executor не найден рядом с программой, установка невозможна";

const task = (status: Obj) => (typeof status.task === "object" && status.task !== null ? (status.task as Obj) : {});

export function consentOf(status: Obj | null, decision: string | null): Consent {
  if (status && task(status).installed === true) return "detected";
  return decision === "declined" ? "recommended_but_declined" : "not_detected";
}

const timeOf = (ts: unknown) => (typeof ts === "number" ? dateTimeText(new Date(ts * 1000).toISOString()) : null);

export function statusView(status: Obj | null, decision: string | null): StatusView {
  const off = { on: false, install: false, remove: false, offer: false, declined: false };
  if (!status) return { ...off, line: "состояние ещё не получено" };
  if (status.platform === "unsupported") return { ...off, line: "на этой системе фоновое задание не поддерживается" };
  const t = task(status);
  const found = status.executable_found === true;
  const consent = consentOf(status, decision);
  const beat = timeOf(status.heartbeat_ts);
  if (t.installed !== true && status.heartbeat_fresh === true && beat) {
    // The store's heartbeat shows a collector writing without the task, so
    // it was started by hand: the data is written with the window closed
    // too, and the task can still be installed to start it with the system.
    return { ...off, on: true, install: found, line: `пишет сборщик, запущенный вручную, а не фоновым заданием; последний признак жизни в ${beat}` };
  }
  if (t.installed !== true) {
    const declined = consent === "recommended_but_declined";
    const base = declined ? "выключена по вашему решению" : "не установлена";
    if (!found) return { ...off, declined, line: `${base}; ${missing}` };
    return {
      ...off,
      install: true,
      declined,
      offer: !declined && consent === "not_detected",
      line: declined ? base : "не установлена — данные пишутся, только пока программа открыта",
    };
  }
  const state = typeof t.state === "string" && t.state !== "" ? ` (задание: ${t.state})` : "";
  const on = { ...off, on: true, remove: true };
  if (status.heartbeat_fresh === true && beat) return { ...on, line: `установлена и работает, последний признак жизни в ${beat}` };
  if (!beat) return { ...on, install: true, line: `установлена, признака жизни ещё не было${state}` };
  return { ...on, install: true, line: `установлена, но признаков жизни нет с ${beat}${state}` };
}

export type ChecklistItem = {
  id: "continuous_collection";
  title: string;
  state: "enabled" | "needs_enable" | "declined" | "unavailable";
  summary: string;
  step_ids: string[];
  bases: [];
};

export function checklistItem(view: StatusView, stepTitle: string | null): ChecklistItem {
  const state = view.on ? "enabled" : view.install ? (view.declined ? "declined" : "needs_enable") : "unavailable";
  return {
    id: "continuous_collection",
    title: stepTitle ?? "Непрерывная запись",
    state,
    summary: view.line.charAt(0).toUpperCase() + view.line.slice(1),
    step_ids: state === "needs_enable" || state === "declined" ? ["continuous_collection"] : [],
    bases: [],
  };
}
