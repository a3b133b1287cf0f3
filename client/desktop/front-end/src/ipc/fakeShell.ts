// An in-page stand-in for the program's bridge: unit tests and a dev run
// without the program. Handlers answer window commands and IPC types.
import type { Envelope } from "./envelope";

export type IpcHandler = (envelope: Envelope) => unknown | Promise<unknown>;
export type CommandHandler = (args: any) => unknown | Promise<unknown>;

export type FakeShell = QelShell & {
  emit(event: string, payload: unknown): void;
  sent: Envelope[];
  invoked: Array<{ command: string; args: any }>;
  onIpc(type: string, handler: IpcHandler): void;
  onCommand(command: string, handler: CommandHandler): void;
  listenerCount(event: string): number;
};

// An IPC handler's answer: a value becomes a reply, undefined an ack; a thrown
// { code, message } becomes the error answer.
async function answerIpc(handler: IpcHandler | undefined, envelope: Envelope): Promise<unknown> {
  const error = (code: string, message: string) => ({
    kind: "error",
    envelope: { type: "ipc_error", payload: { error_code: code, human_message: message, fatal: false, retryable: false } },
  });
  if (!handler) return error("QEL_E_INVALID_MESSAGE", `no handler for ${envelope.type}`);
  try {
    const payload = await handler(envelope);
    if (payload === undefined) return { kind: "ack" };
    return { kind: "reply", envelope: { ...envelope, type: `${envelope.type}.reply`, payload } };
  } catch (err: any) {
    return error(err?.code ?? "QEL_E_INTERNAL", err?.message ?? String(err));
  }
}

export function createFakeShell(): FakeShell {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const ipc = new Map<string, IpcHandler>([["qel.log.write", () => undefined]]);
  const commands = new Map<string, CommandHandler>();
  const fake: FakeShell = {
    platform: "test-bridge",
    sent: [],
    invoked: [],
    async invoke(command, args: any) {
      fake.invoked.push({ command, args });
      if (command === "ipc_send") {
        const envelope = args.request as Envelope;
        fake.sent.push(envelope);
        return answerIpc(ipc.get(envelope.type), envelope);
      }
      const handler = commands.get(command);
      if (!handler) throw new Error(`unknown command ${command}`);
      return handler(args);
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    emit(event, payload) {
      [...(listeners.get(event) ?? [])].forEach((h) => h(payload));
    },
    onIpc: (type, handler) => ipc.set(type, handler),
    onCommand: (command, handler) => commands.set(command, handler),
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };
  return fake;
}

export function installFakeShell(): FakeShell {
  const fake = createFakeShell();
  window.qelShell = fake;
  return fake;
}
