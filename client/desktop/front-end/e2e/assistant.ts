// Drives the scripted assistant service program over its stdin and stdout.
import { spawn, type ChildProcess } from "node:child_process";
import { randomUUID } from "node:crypto";
import { createInterface } from "node:readline";

export type Frame = { connection: number; envelope: any };

export class FakeAssistant {
  url = "";
  private frames: Frame[] = [];
  private waiters: Array<() => void> = [];

  private constructor(private child: ChildProcess) {}

  static async start(program: string): Promise<FakeAssistant> {
    const child = spawn(program, [], { stdio: ["pipe", "pipe", "inherit"] });
    const service = new FakeAssistant(child);
    const lines = createInterface({ input: child.stdout! });
    await new Promise<void>((ready, fail) => {
      child.on("exit", (code) => fail(new Error(`fake assistant ended with ${code}`)));
      lines.on("line", (line) => {
        const event = JSON.parse(line);
        if (event.url) {
          service.url = event.url;
          ready();
        } else if (event.text !== undefined) {
          service.frames.push({ connection: event.connection, envelope: JSON.parse(event.text) });
          service.waiters.splice(0).forEach((wake) => wake());
        }
      });
    });
    return service;
  }

  // The first frame of one of these types (and matching test) the program has sent.
  async next(types: string | string[], test: (e: any) => boolean = () => true): Promise<Frame> {
    const wanted = Array.isArray(types) ? types : [types];
    for (;;) {
      const found = this.frames.find((f) => wanted.includes(f.envelope.type) && test(f.envelope));
      if (found) return found;
      await new Promise<void>((wake) => this.waiters.push(wake));
    }
  }

  send(connection: number, type: string, payload: unknown, ids: { trace_id: string; session_id?: string | null }): void {
    const envelope = {
      msg_id: randomUUID(),
      type,
      session_id: ids.session_id ?? null,
      trace_id: ids.trace_id,
      in_reply_to: null,
      ts: new Date().toISOString().replace(/\.\d{3}Z$/, "Z"),
      payload,
    };
    this.child.stdin!.write(JSON.stringify({ connection, send: JSON.stringify(envelope) }) + "\n");
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null) return;
    this.child.stdin!.end();
    await new Promise((done) => this.child.once("exit", done));
  }
}
