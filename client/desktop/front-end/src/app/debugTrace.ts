import { errText, log } from "../ipc/log";
import { debugCopyTrace } from "../ipc/ops";

export async function copyTrace(): Promise<void> {
  const started = Date.now();
  try {
    const text = await debugCopyTrace();
    if (!navigator.clipboard) throw new Error("clipboard API not available");
    await navigator.clipboard.writeText(text);
    log.info("debug-trace: copied trace buffer to clipboard", { bytes: text.length, duration_ms: Date.now() - started });
  } catch (err) {
    log.error("debug-trace: copy failed", { err: errText(err) });
  }
}

export type TraceFacts = { sessionId: string | null; lastServerMsg: string | null; redeploy: boolean };

// Newest frame first: the first session id, the first inbound message id.
export function traceFacts(text: string): TraceFacts {
  let frames: any[] = [];
  try {
    const parsed = JSON.parse(text);
    frames = Array.isArray(parsed) ? parsed : Array.isArray(parsed?.frames) ? parsed.frames : [];
  } catch {
    frames = [];
  }
  const newestFirst = [...frames].reverse();
  const sessionId = newestFirst.find((f) => typeof f?.session_id === "string" && f.session_id !== "")?.session_id ?? null;
  const lastServerMsg = newestFirst.find((f) => f?.direction === "in")?.msg_id ?? null;
  const redeploy = text.includes("protocol.error") && text.includes("resume_position_not_found");
  return { sessionId, lastServerMsg, redeploy };
}
