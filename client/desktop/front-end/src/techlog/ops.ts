// Executor calls of the technological-log index and the infobase list.
import { request } from "../ipc/client";
import { invoke } from "../ipc/shell";
import { readIndexStatus } from "./index";

type Obj = Record<string, unknown>;

async function payloadOf(type: string, payload: Obj = {}): Promise<Obj> {
  const p = (await request(type, payload)).payload;
  return typeof p === "object" && p !== null && !Array.isArray(p) ? (p as Obj) : {};
}

const textOrNull = (v: unknown) => v === null || typeof v === "string";
const shaped = (ok: boolean, text: string) => {
  if (!ok) throw new Error(text);
};

export const indexStatus = async () => readIndexStatus(await payloadOf("qel/profile.techlog_index_status"));

export async function moveIndex(path: string) {
  const p = await payloadOf("qel/profile.move_techlog_index", { path });
  shaped(
    typeof p.updated === "boolean" && textOrNull(p.code) && textOrNull(p.detail) && (p.updated ? typeof p.path === "string" : p.path === null),
    "ответ исполнителя на перенос индекса не того вида",
  );
  return p as { updated: boolean; detail: string | null; path: string | null };
}

export async function clearIndex() {
  const p = await payloadOf("qel/profile.clear_techlog_index", { confirm: true });
  const done = typeof p.path === "string" && typeof p.cleared_at === "number";
  const none = p.path === null && p.cleared_at === null;
  shaped(typeof p.cleared === "boolean" && textOrNull(p.code) && textOrNull(p.detail) && (p.cleared ? done : none), "ответ исполнителя на очистку индекса не того вида");
  return p as { cleared: boolean; detail: string | null };
}

export async function compactIndex() {
  const p = await payloadOf("qel/profile.compact_techlog_index");
  shaped(
    typeof p.requested === "boolean" && textOrNull(p.code) && textOrNull(p.detail) && (p.requested ? typeof p.requested_at === "number" : p.requested_at === null),
    "ответ исполнителя на просьбу о сжатии индекса не того вида",
  );
  return p as { requested: boolean; detail: string | null };
}

export async function refreshInfobases() {
  const p = await payloadOf("qel/profile.refresh_infobases");
  shaped(typeof p.updated === "boolean", "ответ исполнителя без признака записи");
  return {
    updated: p.updated as boolean,
    detail: typeof p.detail === "string" && p.detail !== "" ? p.detail : null,
    count: typeof p.count === "number" ? p.count : 0,
    with_journal: typeof p.with_journal === "number" ? p.with_journal : 0,
  };
}

export const pickFolder = (title: string) => invoke<string | null>("shell.dialog_open", { title, directory: true, multiple: false });
