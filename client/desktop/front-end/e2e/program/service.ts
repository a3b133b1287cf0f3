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

function envelopeText(type: string, trace_id: string, session_id: string | null, payload: string): string {
  const head = {
    msg_id: randomUUID(),
    type,
    session_id,
    trace_id,
    in_reply_to: null,
    ts: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
  };
  return JSON.stringify(head).slice(0, -1) + `,"payload":${payload}}`;
}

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
    await this.sendText(type, trace_id, session_id, JSON.stringify(payload));
  }

  // An envelope whose payload is given as JSON text, for payloads too large
  // or too odd to build as values.
  async sendText(type: string, trace_id: string, session_id: string | null, payload: string): Promise<void> {
    const answer = await this.command({ op: "send", connection: 0, text: envelopeText(type, trace_id, session_id, payload) });
    if (!answer.ok) throw new Error(`the service could not send ${type}`);
  }

  // Many envelopes in one command, in order.
  async sendAll(envelopes: Array<{ type: string; trace_id: string; session_id: string | null; payload: unknown }>) {
    const texts = envelopes.map((e) => envelopeText(e.type, e.trace_id, e.session_id, JSON.stringify(e.payload)));
    const answer = await this.command({ op: "send", connection: 0, texts });
    if (!answer.ok) throw new Error(`the service could not send ${texts.length} envelopes`);
  }

  // Closes the first connection at once, as a network that broke would.
  async drop(): Promise<void> {
    await this.command({ op: "drop", connection: 0 });
  }

  // Every text the client sent on the given connection, decoded.
  async receivedOn(connection: number): Promise<Envelope[]> {
    const answer = await this.command({ op: "all", connection });
    return answer.texts.map((t: string) => JSON.parse(t));
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null) return;
    const ended = new Promise((ok) => this.child.once("exit", ok));
    this.child.stdin!.end();
    await ended;
  }
}
