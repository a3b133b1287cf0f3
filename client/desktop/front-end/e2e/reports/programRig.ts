// The real program for the reports' end-to-end runs: the collector's
// generated environment (a committed profile of two infobases, its 1C
// cluster answered by the scripted rac), qel-executor --collector writing
// the store, qel-desktop --test-bridge serving the page, and one request as
// the page's IPC client sends it.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { randomUUID } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { expect } from "vitest";
import type { Page } from "playwright-core";

export function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run these tests through ctest (label qel_page)`);
  if (!existsSync(value)) throw new Error(`${name} names a missing file: ${value}`);
  return value;
}

export const paths = () => ({
  desktop: required("QEL_DESKTOP"),
  executor: required("QEL_EXECUTOR"),
  rac: required("QEL_FAKE_RAC"),
  chromium: required("QEL_CHROMIUM"),
});

export type Environment = { root: string; env: NodeJS.ProcessEnv; data: string };

// The collector's environment as scripts/collector-env makes it.
export function environment(): Environment {
  const root = mkdtempSync(join(tmpdir(), "qel-reports-"));
  const data = join(root, "local", "com.qel.desktop");
  const racDir = join(root, "platform", "8.3.24.1467", "bin");
  mkdirSync(data, { recursive: true });
  mkdirSync(join(root, "machine"), { recursive: true });
  mkdirSync(racDir, { recursive: true });
  symlinkSync(paths().rac, join(racDir, "rac"));
  writeFileSync(
    join(racDir, "rac-script.json"),
    JSON.stringify({
      rules: [
        { has: ["cluster", "list"], stdout: "cluster : c-1\nhost : srv\nport : 1541\n" },
        {
          has: ["session", "list", "--cluster="],
          stdout: "session : s1\ninfobase : ib-a\n\nsession : s2\ninfobase : ib-a\n\nsession : s3\ninfobase : ib-b\n",
        },
        { has: ["connection", "list", "--cluster="], stdout: "connection : k1\n\nconnection : k2\n" },
      ],
    }),
  );
  const env: NodeJS.ProcessEnv = { ...process.env, LOCALAPPDATA: join(root, "local"), PROGRAMDATA: join(root, "machine"), NO_COLOR: "1" };
  delete env.QEL_LOG;
  delete env.QEL_SEQ_INGEST_URL;
  return { root, env, data };
}

export async function runCollector(env: Environment, runForMs: number): Promise<void> {
  const child = spawn(paths().executor, ["--collector"], { env: env.env, stdio: "ignore" });
  await new Promise((ok) => setTimeout(ok, runForMs));
  const ended = new Promise((ok) => child.once("exit", ok));
  child.kill("SIGINT");
  await ended;
}

export function commitProfile(env: Environment): void {
  const profile = JSON.stringify({
    commit_state: "committed",
    cluster_address: "srv:1545",
    rac_path: join(env.root, "platform", "8.3.24.1467", "bin", "rac"),
    os_hostname: "srv-1c",
    infobases: [
      { id: "ib-a", name: "buh" },
      { id: "ib-b", name: "zup" },
    ],
  });
  const now = new Date().toISOString().replace(/\.\d+Z$/, "Z");
  const sql =
    "INSERT OR REPLACE INTO profile(id, tenant_id, ws_endpoint, api_key_alias, extra_json, created_at, updated_at) " +
    `VALUES (1, 'local', 'wss://localhost/ws', '', '${profile}', '${now}', '${now}');`;
  const done = spawnSync("sqlite3", [join(env.data, "qel.db"), sql]);
  if (done.status !== 0) throw new Error(`profile not written: ${done.stderr}`);
}

export type Program = { child: ChildProcess; url: string };

export async function startDesktop(env: Environment): Promise<Program> {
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
