// One typed operation per message type the page sends.
import { notify, request } from "./client";
import { envelopeTime } from "./envelope";
import { replyShapeError } from "./requestError";
import { invoke } from "./shell";

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

async function payloadOf(type: string, payload: unknown = {}, options = {}): Promise<Obj> {
  const reply = await request(type, payload, options);
  return isObj(reply.payload) ? reply.payload : {};
}

export async function startSession(args: { skillId?: string; infobaseId?: string; traceId: string }): Promise<void> {
  const payload: Obj = {};
  if (args.skillId !== undefined) payload.skill_id = args.skillId;
  if (args.infobaseId !== undefined) payload.infobase_id = args.infobaseId;
  await request("qel/session.start", payload, { traceId: args.traceId });
}

export async function sendUserMessage(args: { sessionId: string; text: string; traceId: string }): Promise<void> {
  await request(
    "qel/user_message",
    { session_id: args.sessionId, text: args.text },
    { sessionId: args.sessionId, traceId: args.traceId },
  );
}

export function sendConfirmationResponse(args: { requestId: string; confirmed: boolean; techlogDir?: string }): Promise<void> {
  const payload: Obj = { request_id: args.requestId, confirmed: args.confirmed, timestamp: envelopeTime() };
  if (args.techlogDir !== undefined) payload.techlog_dir = args.techlogDir;
  return notify("confirmation_response", payload);
}

export async function hasApiKey(): Promise<boolean> {
  return (await payloadOf("qel/api_key.get")).present === true;
}

export async function setApiKey(apiKey: string): Promise<Obj> {
  return payloadOf("qel/api_key.set", { api_key: apiKey });
}

const guardStates = ["none", "low", "freed"];

export async function diskGuardStatus(): Promise<Obj> {
  const type = "qel/disk_guard.status";
  const p = await payloadOf(type);
  const shaped =
    guardStates.includes(p.state as string) && typeof p.can_enable === "boolean" && "volume" in p && "moment" in p;
  if (!shaped) throw replyShapeError(type);
  return p;
}

export async function setupNeeds(filter: Obj = {}): Promise<Obj> {
  const type = "qel/setup.needs";
  const p = await payloadOf(type, filter);
  if (![p.items, p.steps, p.changes].every(Array.isArray)) throw replyShapeError(type);
  return p;
}

export async function collectorStatus(): Promise<Obj> {
  const type = "qel/collector.status";
  const p = await payloadOf(type);
  if (!isObj(p.task)) throw replyShapeError(type);
  return p;
}

export async function collectorUpdate(): Promise<Obj> {
  const type = "qel/collector.update";
  const p = await payloadOf(type);
  if (!isObj(p.status) || !isObj(p.status.task)) throw replyShapeError(type);
  return p;
}

export function collectorPause(): Promise<Obj> {
  return payloadOf("qel/collector.pause");
}

// Window commands other than ipc_send.
export type ProfileAnswer = { commit_state: string; profile: { tenant_id?: string; extra?: Obj } | null };

export const profileGet = () => invoke<ProfileAnswer>("profile_get");
export const ensureSessionStarted = (wsUrl: string) => invoke<null>("qel_ws_ensure_started", { wsUrl });
export const programLogDigest = () => invoke<unknown>("qel_program_log_digest");
export const openLogsFolder = () => invoke<null>("qel_open_logs_folder");
export const debugCopyTrace = () => invoke<string>("qel_debug_copy_trace");
