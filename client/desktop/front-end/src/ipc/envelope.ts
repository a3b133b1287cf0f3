import { uuidV4 } from "./uuid";

export type Envelope = {
  msg_id: string;
  type: string;
  session_id: string | null;
  trace_id: string;
  in_reply_to: null;
  ts: string;
  payload: unknown;
};

export type EnvelopeOptions = { sessionId?: string | null; traceId?: string };

// Envelope time: UTC to whole seconds, no fraction.
export function envelopeTime(now: Date = new Date()): string {
  return now.toISOString().replace(/\.\d{3}Z$/, "Z");
}

export function buildEnvelope(type: string, payload: unknown, options: EnvelopeOptions = {}): Envelope {
  return {
    msg_id: uuidV4(),
    type,
    session_id: options.sessionId ?? null,
    trace_id: options.traceId ?? uuidV4(),
    in_reply_to: null,
    ts: envelopeTime(),
    payload,
  };
}
