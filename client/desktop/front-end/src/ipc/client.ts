import { buildEnvelope, type Envelope, type EnvelopeOptions } from "./envelope";
import { IpcRequestError } from "./requestError";
import { invoke } from "./shell";

type SendAnswer =
  | { kind: "reply"; envelope: Envelope }
  | { kind: "ack" }
  | { kind: "error"; envelope: { payload?: { error_code?: unknown; human_message?: unknown } } };

function send(type: string, payload: unknown, options: EnvelopeOptions): Promise<SendAnswer> {
  return invoke<SendAnswer>("ipc_send", { request: buildEnvelope(type, payload, options) });
}

function errorOf(type: string, answer: Extract<SendAnswer, { kind: "error" }>): IpcRequestError {
  const p = answer.envelope?.payload ?? {};
  return new IpcRequestError(String(p.error_code ?? "QEL_E_INTERNAL"), type, String(p.human_message ?? ""));
}

export async function request(type: string, payload: unknown, options: EnvelopeOptions = {}): Promise<Envelope> {
  const answer = await send(type, payload, options);
  if (answer.kind === "reply") return answer.envelope;
  if (answer.kind === "ack") {
    throw new IpcRequestError("QEL_E_INVALID_MESSAGE", type, `Expected reply for ${type}, got ack`);
  }
  throw errorOf(type, answer);
}

export async function notify(type: string, payload: unknown, options: EnvelopeOptions = {}): Promise<void> {
  const answer = await send(type, payload, options);
  if (answer.kind === "error") throw errorOf(type, answer);
}
