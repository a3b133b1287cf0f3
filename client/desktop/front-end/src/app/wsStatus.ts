// The session's connection as the program reports it in qel://ws-status.
import { subscribe } from "../ipc/events";
import { errText, log } from "../ipc/log";

export type WsStatus = "connecting" | "connected" | "reconnecting" | "auth_rejected" | "closed" | "unknown";

const known: WsStatus[] = ["connecting", "connected", "reconnecting", "auth_rejected", "closed"];

function readWsStatus(payload: unknown): WsStatus {
  return known.includes(payload as WsStatus) ? (payload as WsStatus) : "unknown";
}

export type Indicator = { text: string; tone: "warning" | "accent" | "muted" | "danger" };

export function indicatorOf(status: WsStatus): Indicator {
  switch (status) {
    case "connecting":
      return { text: "Подключаюсь", tone: "warning" };
    case "connected":
      return { text: "На связи", tone: "accent" };
    case "auth_rejected":
      return { text: "Ошибка связи", tone: "danger" };
    default:
      return { text: "Нет связи", tone: "muted" };
  }
}

type Listener = () => void;

// One store for the page's life: the frame comes and goes, the session does not.
export class WsStatusStore {
  status: WsStatus = "connecting";
  lastError: string | null = null;
  private listeners = new Set<Listener>();

  start(): void {
    subscribe("qel://ws-status", (payload) => this.set(readWsStatus(payload))).catch((err) =>
      log.warn("SessionDebugOverlay: ws_status listen failed", { err: errText(err) }),
    );
  }

  set(status: WsStatus): void {
    this.status = status;
    if (status === "auth_rejected") this.lastError = status;
    this.listeners.forEach((l) => l());
  }

  onChange(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}
