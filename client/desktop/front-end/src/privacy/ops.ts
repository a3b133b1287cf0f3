// Executor calls of the server-view panel and the contributions history.
import { request } from "../ipc/client";

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

async function payloadOf(type: string, payload: Obj = {}): Promise<Obj> {
  const p = (await request(type, payload)).payload;
  return isObj(p) ? p : {};
}

const contract = (what: string) => new Error(`Исполнитель ответил ${what} — договор окна и исполнителя разошёлся`);

export type Pseudonym = { pseudonym: string; category: string; first_seen_at: string; last_used_at: string };
export type TrafficEvent = {
  timestamp: string;
  direction: "outbound" | "inbound";
  envelope_type: string;
  session_id: string | null;
  trace_id: string;
  masked_text: string;
  pseudonyms_used: string[];
};

export const listLimit = 500;

export async function mappingList(): Promise<{ items: Pseudonym[]; total: number }> {
  const p = await payloadOf("qel/mapping.list", { limit: listLimit });
  if (!Array.isArray(p.items) || typeof p.total !== "number") throw contract("без списка псевдонимов");
  return { items: p.items as Pseudonym[], total: p.total };
}

export async function recentEvents(): Promise<TrafficEvent[]> {
  const p = await payloadOf("qel/mapping.events_recent", { limit: listLimit });
  if (!Array.isArray(p.events)) throw contract("без списка событий");
  return p.events as TrafficEvent[];
}

export async function resetMapping(): Promise<number> {
  const p = await payloadOf("qel/mapping.reset", { confirm: true });
  if (typeof p.deleted !== "number") throw contract("без числа удалённых");
  return p.deleted;
}

export async function wikiSyncGet(): Promise<boolean> {
  const p = await payloadOf("qel/wiki.sync.get");
  if (typeof p.enabled !== "boolean") throw new Error("qel/wiki.sync.get: ответ исполнителя не по договору");
  return p.enabled;
}

export async function wikiSyncSet(enabled: boolean): Promise<boolean> {
  const p = await payloadOf("qel/wiki.sync.set", { enabled });
  if (typeof p.enabled !== "boolean") throw new Error("qel/wiki.sync.set: ответ исполнителя не по договору");
  return p.enabled;
}

export type Contribution = {
  contribution_id: string;
  status: string;
  related_skill_id: string | null;
  received_at: string;
  retraction_until_at: string | null;
  bonus_granted: boolean;
};

export async function myContributions(): Promise<Contribution[]> {
  const p = await payloadOf("qel/wiki.list_my_contributions");
  if (!Array.isArray(p.contributions)) throw new Error("qel/wiki.list_my_contributions: ответ исполнителя не по договору");
  return p.contributions as Contribution[];
}

export async function retractContribution(id: string): Promise<void> {
  await request("qel/wiki.retract_contribution", { contribution_id: id });
}
