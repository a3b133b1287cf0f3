// The real program for the reports' end-to-end runs over a data folder the
// collector left (../program/collected.ts): qel-desktop --test-bridge serving
// the page, and one request as the page's IPC client sends it.
import { spawn, type ChildProcess } from "node:child_process";
import { randomUUID } from "node:crypto";
import { createInterface } from "node:readline";
import { expect } from "vitest";
import type { Page } from "playwright-core";
import { required, type Collected } from "../program/collected";

export const paths = () => ({
  desktop: required("QEL_DESKTOP"),
  executor: required("QEL_EXECUTOR"),
  chromium: required("QEL_CHROMIUM"),
});

export type Program = { child: ChildProcess; url: string };

export async function startDesktop(env: Collected): Promise<Program> {
  const child = spawn(paths().desktop, ["--test-bridge"], { env: env.env, stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise<string>((ok, fail) => {
    createInterface({ input: child.stdout! }).on("line", (line) => {
      const m = /^qel-test-bridge: (http:\/\/127\.0\.0\.1:\d+\/\?qel_token=\S+)$/.exec(line);
      if (m) ok(m[1]);
    });
    child.on("exit", (code) => fail(new Error(`qel-desktop ended with ${code} before announcing the page`)));
  });
  return { child, url };
}

export async function stopDesktop(program?: Program): Promise<void> {
  if (!program || program.child.exitCode !== null) return;
  const ended = new Promise((ok) => program.child.once("exit", ok));
  program.child.kill("SIGTERM");
  await ended;
}

// One request as the page's IPC client sends it.
export const send = (page: Page, type: string, payload: unknown) =>
  page.evaluate(
    ([t, p, id, trace]) =>
      (window as any).qelShell.invoke("ipc_send", {
        request: { msg_id: id, type: t, session_id: null, trace_id: trace, ts: new Date().toISOString(), payload: p },
      }),
    [type, payload, randomUUID(), randomUUID()] as const,
  ) as Promise<any>;

export const reply = async (page: Page, type: string, payload: unknown) => {
  const answer = await send(page, type, payload);
  expect(answer.kind, JSON.stringify(answer)).toBe("reply");
  expect(answer.envelope.type).toBe(`${type}.result`);
  return answer.envelope.payload;
};
