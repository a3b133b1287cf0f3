// The real program with its peers faked: qel-desktop --test-bridge pointed at
// the fake assistant service, its local tool servers started as the fake
// MCP server, and Debian's chromium on the served page.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join } from "node:path";
import { createInterface } from "node:readline";
import { randomUUID } from "node:crypto";
import { chromium, type Browser, type Page } from "playwright-core";
import type { FakeService } from "./service";

// Each peer must be there: a missing one fails the run, never skips it.
function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run these tests through ctest (label qel_page)`);
  if (!existsSync(value)) throw new Error(`${name} names a missing file: ${value}`);
  return value;
}

export const paths = () => ({
  desktop: required("QEL_DESKTOP"),
  assistant: required("QEL_FAKE_ASSISTANT"),
  mcpServer: required("QEL_FAKE_MCP_SERVER"),
  chromium: required("QEL_CHROMIUM"),
  screenshots: process.env.QEL_ROAD_SCREENSHOTS ?? join(tmpdir(), "qel-road-screenshots"),
});

// The key every road signs in with, and the profile of one environment with
// its ERP base that the roads through a conversation commit.
export const accessKey = "qelRoad01." + "Zy9Xw8Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0Fe";
export const erpProfile = {
  tenant_id: "default",
  ws_endpoint: "wss://assistant.invalid/ws/session",
  api_key_alias: "com.qel.default.api-key::primary",
  extra: { environment_name: "Склад, основной сервер", infobases: [{ id: "erp", name: "ERP" }] },
};

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({ executablePath: paths().chromium, args: ["--no-sandbox", "--lang=ru-RU"] });
}

// The program's page at `url` in a Russian-locale window of the given
// height, its script errors printed and, once it has loaded, added to
// `errors` if given for a test to expect none; `prepare` sets the page up
// before it loads (a fake clock, listeners).
export async function openProgramPage(
  browser: Browser,
  url: string,
  height: number,
  errors?: string[],
  prepare?: (page: Page) => Promise<void>,
): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height }, locale: "ru-RU" });
  const page = await context.newPage();
  page.on("pageerror", (err) => console.error("page error:", err.message));
  await prepare?.(page);
  await page.goto(url);
  if (errors) page.on("pageerror", (err) => errors.push(err.message));
  return page;
}

// Signs in as a person does: the key typed where the focus already is and
// Enter, then the chat.
export async function signInByKeys(page: Page): Promise<void> {
  await page.keyboard.type(accessKey);
  await page.keyboard.press("Enter");
  await page.getByRole("region", { name: "Главный чат" }).waitFor();
}

// Ends a run in the reverse order of its start; a part that never started,
// its setup having failed first, is passed over.
export async function endRun(browser: Browser | undefined, program: Program | undefined, service: FakeService | undefined): Promise<void> {
  await browser?.close();
  await program?.stop();
  await service?.stop();
}

export async function shoot(page: Page, name: string): Promise<string> {
  const dir = paths().screenshots;
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `${name}.png`);
  await page.screenshot({ path });
  return path;
}

// `stop` removes the program's data folder unless told to keep it for a
// later start in the same folder.
export type Program = { url: string; dataDir: string; stop: (keepData?: boolean) => Promise<void> };

// The servers the program starts as "python3 -m <module>" find the fake
// MCP server first on PATH; it plays the server the script names. The
// collector's scheduled task is asked of systemctl, which finds no user bus
// on a test machine: a stand-in there answers that no task is installed.
function toolFolder(dataDir: string): string {
  const folder = join(dataDir, "tools");
  if (!existsSync(folder)) {
    mkdirSync(folder);
    symlinkSync(paths().mcpServer, join(folder, "python3"));
    writeFileSync(join(folder, "systemctl"), '#!/bin/sh\ncase " $* " in *" show "*) printf "LoadState=not-found\\nActiveState=inactive\\n";; esac\nexit 0\n', { mode: 0o755 });
  }
  return folder;
}

export async function startProgram(
  sessionUrl: string,
  toolScript: object,
  dataDir: string = mkdtempSync(join(tmpdir(), "qel-road-")),
): Promise<Program> {
  const child: ChildProcess = spawn(paths().desktop, ["--test-bridge", `--session-url=${sessionUrl}`], {
    env: {
      ...process.env,
      LOCALAPPDATA: join(dataDir, "local"),
      PROGRAMDATA: join(dataDir, "programdata"),
      PATH: `${toolFolder(dataDir)}${delimiter}${process.env.PATH ?? ""}`,
      QEL_FAKE_MCP_SCRIPT_JSON: JSON.stringify(toolScript),
    },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const url = await new Promise<string>((ok, fail) => {
    const lines = createInterface({ input: child.stdout! });
    lines.on("line", (line) => {
      const m = /^qel-test-bridge: (http:\/\/127\.0\.0\.1:\d+\/\?qel_token=\S+)$/.exec(line);
      if (m) ok(m[1]);
    });
    child.on("exit", (code) => fail(new Error(`qel-desktop ended with ${code} before announcing the page`)));
  });
  const stop = async (keepData = false) => {
    if (child.exitCode === null) {
      const ended = new Promise((ok) => child.once("exit", ok));
      child.kill("SIGTERM");
      await ended;
    }
    if (!keepData) rmSync(dataDir, { recursive: true, force: true });
  };
  return { url, dataDir, stop };
}

// The resident memory of the program started on `dataDir` and its peak so
// far, in bytes, as /proc tells them.
export function programMemory(dataDir: string): { resident: number; peak: number } {
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const environ = readFileSync(`/proc/${pid}/environ`, "utf8");
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, "utf8");
      if (!cmdline.includes("--test-bridge") || !environ.includes(dataDir)) continue;
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      const kb = (name: string) => Number(new RegExp(`${name}:\\s+(\\d+) kB`).exec(status)![1]) * 1024;
      return { resident: kb("VmRSS"), peak: kb("VmHWM") };
    } catch {
      // a process that ended meanwhile
    }
  }
  throw new Error("the program's process was not found");
}

// A real PostgreSQL on loopback with one login that must give its password;
// `pause` and `resume` stop and start the server, `end` removes it.
export type Postgres = { port: number; pause: () => Promise<void>; resume: () => Promise<void>; end: () => Promise<void> };

export async function startPostgres(login: string, password: string): Promise<Postgres> {
  const child = spawn(required("QEL_TEST_POSTGRES"), [login, password], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout! });
  const waiting: Array<(line: string) => void> = [];
  lines.on("line", (line) => waiting.shift()?.(line));
  const next = () =>
    new Promise<string>((ok, fail) => {
      waiting.push(ok);
      child.once("exit", (code) => fail(new Error(`qel-test-postgres ended with ${code}`)));
    });
  const first = JSON.parse(await next());
  const command = async (word: string) => {
    const answer = next();
    child.stdin!.write(word + "\n");
    if ((await answer) !== word) throw new Error(`PostgreSQL did not ${word}`);
  };
  const end = async () => {
    if (child.exitCode !== null) return;
    const ended = new Promise((ok) => child.once("exit", ok));
    child.stdin!.end();
    await ended;
  };
  return { port: first.port, pause: () => command("stop"), resume: () => command("start"), end };
}

// Signs in with the key, commits the profile, sends the user's first message
// and starts its conversation, with the render hints given if any: the
// session id and the message's trace.
export async function openConversation(
  page: Page,
  service: FakeService,
  accessKey: string,
  profile: object,
  message: string,
  renderHints?: object,
): Promise<{ session: string; trace: string }> {
  await page.getByRole("form", { name: "Форма входа" }).waitFor();
  await page.getByLabel("API-ключ").fill(accessKey);
  await page.getByRole("button", { name: "Войти в 1С Кел" }).click();
  await page.getByRole("form", { name: "Форма входа" }).waitFor({ state: "detached" });
  await service.awaitEnvelope("a hello", (e) => e.type === "hello");
  const invoke = (command: string, args: object) =>
    page.evaluate(([c, a]) => (window as any).qelShell.invoke(c, a), [command, args] as const);
  await invoke("profile_set", { patch: profile });
  await invoke("profile_commit", {});
  await page.reload();
  const box = page.getByRole("textbox", { name: "Сообщение пользователя" });
  await box.fill(message);
  await box.press("Enter");
  const start = await service.awaitEnvelope("a session start", (e) => e.type === "session_start");
  const session = randomUUID();
  await service.send("session_started", start.trace_id, session, { skill_id: "free_chat", skill_version: "1", render_hints: renderHints });
  const trace = (await service.awaitEnvelope("the user's message", (e) => e.type === "user_message")).trace_id;
  return { session, trace };
}
