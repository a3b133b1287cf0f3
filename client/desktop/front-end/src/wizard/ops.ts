// Executor calls of the environment wizard.
import { request } from "../ipc/client";

type Obj = Record<string, unknown>;

async function payloadOf(type: string, payload: Obj = {}): Promise<Obj> {
  const p = (await request(type, payload)).payload;
  return typeof p === "object" && p !== null && !Array.isArray(p) ? (p as Obj) : {};
}

export async function autodetectRun(req: Obj): Promise<string> {
  const p = await payloadOf("qel/autodetect.run", req);
  if (typeof p.job_id !== "string" || p.job_id === "") throw new Error("qel/autodetect.run: ответ без job_id");
  return p.job_id;
}

export type JobStatus = { phases: Obj[]; done: boolean };

export async function autodetectStatus(jobId: string): Promise<JobStatus> {
  const p = await payloadOf("qel/autodetect.status", { job_id: jobId });
  return { phases: Array.isArray(p.phases) ? p.phases : [], done: p.done === true };
}

export const autodetectResult = (jobId: string) => payloadOf("qel/autodetect.result", { job_id: jobId });
export const autodetectCancel = (jobId: string) => payloadOf("qel/autodetect.cancel", { job_id: jobId });
export const autodetectReset = () => payloadOf("qel/autodetect.reset");

// The capability states, and why the collector's state is unknown when it is.
export type Detected = { states: Obj; collectorDetail: string | null };

export async function capabilitiesDetect(): Promise<Detected> {
  const p = await payloadOf("qel/capabilities.detect");
  const states = typeof p.capabilities === "object" && p.capabilities !== null ? (p.capabilities as Obj) : {};
  const detail = typeof p.collector_detail === "string" && p.collector_detail !== "" ? p.collector_detail : null;
  return { states, collectorDetail: detail };
}

export const advisoryRecord = (capability: string, decision: string, context?: Obj) =>
  payloadOf("qel/advisory.record", context ? { capability, decision, context } : { capability, decision });
