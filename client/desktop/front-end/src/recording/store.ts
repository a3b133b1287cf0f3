// One continuous-recording state for the whole page, shared by every screen.
import { request } from "../ipc/client";
import { errText, log } from "../ipc/log";
import { userErrorText } from "../ipc/requestError";

type Obj = Record<string, unknown>;
export type RecordingState = { status: Obj | null; decision: string | null; busy: boolean; error: string | null };

const capability = "continuous_collection";

async function payloadOf(type: string, payload: Obj = {}): Promise<Obj> {
  const p = (await request(type, payload)).payload;
  return typeof p === "object" && p !== null && !Array.isArray(p) ? (p as Obj) : {};
}

function readStatus(p: unknown): Obj {
  const s = (typeof p === "object" && p !== null ? p : {}) as Obj;
  if (typeof s.task !== "object" || s.task === null) throw new Error("ответ исполнителя без состояния задания");
  return s;
}

export class RecordingStore {
  private state: RecordingState = { status: null, decision: null, busy: false, error: null };
  private listeners = new Set<() => void>();
  private started = false;

  get = () => this.state;

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    this.start();
    return () => void this.listeners.delete(listener);
  };

  private set(change: Partial<RecordingState>) {
    this.state = { ...this.state, ...change };
    this.listeners.forEach((l) => l());
  }

  private start() {
    if (this.started) return;
    this.started = true;
    void this.refresh();
    payloadOf("qel/advisory.latest", { capability }).then(
      (p) => {
        const record = p.record as Obj | null;
        if (record && typeof record.decision === "string" && this.state.decision === null) this.set({ decision: record.decision });
      },
      (err) => log.warn("continuous recording: advisory.latest failed", { err: errText(err) }),
    );
  }

  refresh = async () => {
    try {
      this.set({ status: readStatus(await payloadOf("qel/collector.status")), error: null });
    } catch (err) {
      this.set({ error: userErrorText(err) });
    }
  };

  private async change(type: string, decision: string) {
    this.set({ busy: true, error: null });
    try {
      const p = await payloadOf(type);
      this.set({ status: readStatus(p.status), busy: false });
    } catch (err) {
      this.set({ busy: false, error: userErrorText(err) });
      return;
    }
    this.record(decision);
  }

  enable = () => this.change("qel/collector.install", "installed");
  disable = () => this.change("qel/collector.uninstall", "declined");
  decline = () => this.record("declined");

  // The page follows the decision at once, even if the log does not take it.
  private record(decision: string) {
    this.set({ decision });
    payloadOf("qel/advisory.record", { capability, decision }).catch((err) =>
      log.warn("continuous recording: advisory.record failed", { err: errText(err) }),
    );
  }
}

export const recording = new RecordingStore();
