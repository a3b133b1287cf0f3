// The fake assistant service, driven line by line through its program.
import { spawn, type ChildProcess } from "node:child_process";
import { randomUUID } from "node:crypto";
import { createInterface, type Interface } from "node:readline";

export type Envelope = {
  msg_id: string;
  type: string;
  session_id: string | null;
  trace_id: string;
  in_reply_to: string | null;
  ts: string;
  payload: any;
};

export class FakeService {
  private replies: Array<(line: string) => void> = [];
  private constructor(
    private readonly child: ChildProcess,
    lines: Interface,
    readonly url: string,
  ) {
    lines.on("line", (line) => this.replies.shift()?.(line));
  }

  static async start(program: string): Promise<FakeService> {
    const child = spawn(program, [], { stdio: ["pipe", "pipe", "inherit"] });
    const lines = createInterface({ input: child.stdout! });
    const first = await new Promise<string>((ok, fail) => {
      lines.once("line", ok);
      child.once("exit", (code) => fail(new Error(`the fake assistant ended with ${code} before its address`)));
    });
    return new FakeService(child, lines, JSON.parse(first).url);
  }

  private command(command: object): Promise<any> {
    return new Promise((ok) => {
      this.replies.push((line) => ok(JSON.parse(line)));
      this.child.stdin!.write(JSON.stringify(command) + "\n");
    });
  }

  // Every text the client sent on the first connection, decoded.
  async received(): Promise<Envelope[]> {
    const answer = await this.command({ op: "all", connection: 0 });
    return answer.texts.map((t: string) => JSON.parse(t));
  }

  // The first envelope that matches, waiting for new frames while none does.
  async awaitEnvelope(what: string, match: (e: Envelope) => boolean): Promise<Envelope> {
    let seen = 0;
    for (;;) {
      const answer = await this.command({ op: "texts", connection: 0, after: seen });
      const texts: string[] = answer.texts;
      const found = texts.map((t) => JSON.parse(t) as Envelope).find(match);
      if (found) return found;
      if (!answer.ok) throw new Error(`the service never got ${what}; it got:\n${texts.join("\n")}`);
      seen = texts.length;
    }
  }

  async send(type: string, trace_id: string, session_id: string | null, payload: unknown): Promise<void> {
    const envelope: Envelope = {
      msg_id: randomUUID(),
      type,
      session_id,
      trace_id,
      in_reply_to: null,
      ts: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
      payload,
    };
    const answer = await this.command({ op: "send", connection: 0, text: JSON.stringify(envelope) });
    if (!answer.ok) throw new Error(`the service could not send ${type}`);
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null) return;
    const ended = new Promise((ok) => this.child.once("exit", ok));
    this.child.stdin!.end();
    await ended;
  }
}
