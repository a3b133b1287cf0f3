// A data folder as the collector leaves it: qel-executor --collector runs in a
// generated environment (a committed profile of two infobases, its 1C cluster
// answered by the scripted rac), and, for the screens, the store's writer adds
// a month of five-minute points before the desktop program opens it.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run these tests through ctest (label qel_page)`);
  if (!existsSync(value)) throw new Error(`${name} names a missing file: ${value}`);
  return value;
}

// The folders follow road.ts's startProgram, so the program opens this data.
export type Collected = { root: string; env: NodeJS.ProcessEnv; data: string; store: string };

export function collectorEnvironment(root: string = mkdtempSync(join(tmpdir(), "qel-collected-"))): Collected {
  const data = join(root, "local", "com.qel.desktop");
  const racDir = join(root, "platform", "8.3.24.1467", "bin");
  mkdirSync(data, { recursive: true });
  mkdirSync(join(root, "programdata"), { recursive: true });
  mkdirSync(racDir, { recursive: true });
  symlinkSync(required("QEL_FAKE_RAC"), join(racDir, "rac"));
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
  const env: NodeJS.ProcessEnv = { ...process.env, LOCALAPPDATA: join(root, "local"), PROGRAMDATA: join(root, "programdata"), NO_COLOR: "1" };
  delete env.QEL_LOG;
  delete env.QEL_SEQ_INGEST_URL;
  return { root, env, data, store: join(data, "metrics.sqlite") };
}

export async function runCollector(env: Collected, runForMs: number): Promise<void> {
  const child = spawn(required("QEL_EXECUTOR"), ["--collector"], { env: env.env, stdio: "ignore" });
  await new Promise((ok) => setTimeout(ok, runForMs));
  const ended = new Promise((ok) => child.once("exit", ok));
  child.kill("SIGINT");
  await ended;
}

export function commitProfile(env: Collected): void {
  const profile = JSON.stringify({
    commit_state: "committed",
    cluster_address: "srv:1545",
    rac_path: join(env.root, "platform", "8.3.24.1467", "bin", "rac"),
    os_hostname: "srv-1c",
    environment_name: "Склад, основной сервер",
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

// The collector runs first (a short start migrates qel.db for the profile),
// then the writer fills the month the collector could not have lived through,
// with its moments (a short run notes none).
export async function collectedMonth(): Promise<Collected> {
  const env = collectorEnvironment();
  await runCollector(env, 3000);
  commitProfile(env);
  await runCollector(env, 15000);
  const written = spawnSync(required("QEL_METRICS_WRITER"), ["month", env.store], { encoding: "utf8" });
  if (written.stdout.trim() !== "done") throw new Error(`the month was not written: ${written.stdout}${written.stderr}`);
  return env;
}
