// Confirmation requests of the executor's gate, shown one at a time. The gate
// waits 60 s per request; the page keeps the same limit so that a late
// "Подтвердить" is never taken for an accepted operation.
import { errText, log } from "../ipc/log";
import { sendConfirmationResponse } from "../ipc/ops";

export type ConfirmationRequest = {
  request_id: string;
  mcp_id: string;
  tool_name: string;
  title?: string;
  human_summary: string;
  side_effects: string[];
  techlog_dir?: string;
  techlog_dir_error?: string;
  // The call's arguments as the tool gets them; the dialog shows what is confirmed.
  arguments?: Record<string, unknown>;
};

const gateLimitMs = 60_000;
export const expiredNotice = "Время на подтверждение вышло — операция не выполнена.";

type Queued = { request: ConfirmationRequest; timer: ReturnType<typeof setTimeout> };
export type QueueView = { current: ConfirmationRequest | null; waiting: number; notice: string | null };

export class ConfirmationQueue {
  private queue: Queued[] = [];
  private notice: string | null = null;
  private listeners = new Set<() => void>();
  view: QueueView = { current: null, waiting: 0, notice: null };

  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    this.view = { current: this.queue[0]?.request ?? null, waiting: Math.max(0, this.queue.length - 1), notice: this.notice };
    this.listeners.forEach((l) => l());
  }

  add(raw: unknown): void {
    const request = parseRequest(raw);
    if (!request || this.queue.some((q) => q.request.request_id === request.request_id)) return;
    const timer = setTimeout(() => this.expire(request.request_id), gateLimitMs);
    this.queue.push({ request, timer });
    this.changed();
  }

  private expire(id: string): void {
    const index = this.queue.findIndex((q) => q.request.request_id === id);
    if (index < 0) return;
    this.queue.splice(index, 1);
    log.warn("confirmation: executor stopped waiting", { request_id: id });
    if (index === 0) this.notice = expiredNotice;
    this.changed();
  }

  dismissNotice(): void {
    this.notice = null;
    this.changed();
  }

  answer(confirmed: boolean, techlogDir?: string): void {
    const head = this.queue.shift();
    if (!head) return;
    clearTimeout(head.timer);
    this.notice = null;
    this.changed();
    sendConfirmationResponse({ requestId: head.request.request_id, confirmed, techlogDir }).catch((err) => {
      log.error("confirmation_response failed", { err: errText(err) });
      if (confirmed) {
        this.notice = expiredNotice;
        this.changed();
      }
    });
  }

  dispose(): void {
    this.queue.forEach((q) => clearTimeout(q.timer));
    this.queue = [];
    this.listeners.clear();
  }
}

function parseRequest(raw: any): ConfirmationRequest | null {
  if (typeof raw?.request_id !== "string" || raw.request_id === "") return null;
  const text = (v: unknown) => (typeof v === "string" ? v : undefined);
  return {
    request_id: raw.request_id,
    mcp_id: text(raw.mcp_id) ?? "",
    tool_name: text(raw.tool_name) ?? "",
    title: text(raw.title),
    human_summary: text(raw.human_summary) ?? "",
    side_effects: Array.isArray(raw.side_effects) ? raw.side_effects.filter((s: unknown) => typeof s === "string") : [],
    techlog_dir: text(raw.techlog_dir),
    techlog_dir_error: text(raw.techlog_dir_error),
    arguments: raw.arguments && typeof raw.arguments === "object" && !Array.isArray(raw.arguments) ? raw.arguments : undefined,
  };
}
