// «Настроить» and «Выключить» of the technological log inside the real
// program: qel-desktop's setup commands reach the fake "1d-er", which plays
// a 1C server in a test folder and really writes logcfg.xml there, and the
// real technological-log server, which writes the file's text.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, unlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { accessKey, launchBrowser, openProgramPage, paths, shoot, startProgram, type Program } from "./road";
import { FakeService } from "./service";

const platformVersion = "8.3.25.1394";
const original = '<config xmlns="http://v8.1c.ru/v8/tech-log">\n  <!-- настройка администратора -->\n</config>\n';

function techlogServer(): string {
  const value = process.env.QEL_MCP_TECHLOG;
  if (!value || !existsSync(value)) throw new Error("QEL_MCP_TECHLOG is not set: run these tests through ctest (label qel_page)");
  return value;
}

// The text the technological-log server itself suggests for this place.
async function suggested(logLocation: string): Promise<string> {
  const child = spawn(techlogServer(), [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout! });
  const answers = new Map<number, (value: any) => void>();
  lines.on("line", (line) => {
    const message = JSON.parse(line);
    answers.get(message.id)?.(message);
  });
  const ask = (id: number, method: string, params: object) =>
    new Promise<any>((ok) => {
      answers.set(id, ok);
      child.stdin!.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n");
    });
  await ask(1, "initialize", { protocolVersion: "2024-11-05", capabilities: {}, clientInfo: { name: "setup-road", version: "1" } });
  child.stdin!.write(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }) + "\n");
  const answer = await ask(2, "tools/call", {
    name: "suggest_logcfg",
    arguments: { scenario: "performance_calls", platform_version: platformVersion, log_location: logLocation, history_hours: 24 },
  });
  child.stdin!.end();
  return answer.result.structuredContent.logcfg_xml;
}

describe("the technological log switched on and off in qel-desktop", () => {
  let service: FakeService;
  let program: Program;
  let browser: Browser;
  let page: Page;
  const dataDir = mkdtempSync(join(tmpdir(), "qel-setup-road-"));
  const server = join(dataDir, "server");
  const logcfg = join(server, "opt", "1cv8", "x86_64", platformVersion, "conf", "logcfg.xml");
  const journal = join(dataDir, "calls.jsonl");
  const proposed = join(server, "1c-qel", "techlog");

  // How many times the fake was asked to run the tool.
  const callsOf = (tool: string) =>
    existsSync(journal)
      ? readFileSync(journal, "utf8")
          .split("\n")
          .filter((l) => l && JSON.parse(l).method === "tools/call" && JSON.parse(l).params?.name === tool).length
      : 0;

  beforeAll(async () => {
    // The program's servers: the fake as python3, the real log server.
    const tools = join(dataDir, "tools");
    mkdirSync(tools);
    symlinkSync(paths().mcpServer, join(tools, "python3"));
    symlinkSync(techlogServer(), join(tools, "qel-mcp-1c-techlog"));
    mkdirSync(join(logcfg, ".."), { recursive: true });
    writeFileSync(logcfg, original);
    service = await FakeService.start(paths().assistant);
    program = await startProgram(`${service.url}/session`, { onec_root: server, journal }, dataDir);
    browser = await launchBrowser();
    page = await openProgramPage(browser, program.url, 1000);
  });

  afterAll(async () => {
    await browser?.close();
    await program?.stop();
    await service?.stop();
    rmSync(dataDir, { recursive: true, force: true });
  });

  const invoke = (command: string, args: object) =>
    page.evaluate(([c, a]) => (window as any).qelShell.invoke(c, a), [command, args] as const);
  const card = () => page.getByRole("tabpanel", { name: "Источники данных" }).getByRole("article", { name: "Технологический журнал" });
  const dialog = () => page.getByRole("alertdialog");

  // What the log reader's round would have stored by now: no log files
  // found. The round itself starts minutes after the program.
  const openSources = async () => {
    execFileSync("/usr/bin/sqlite3", [
      join(dataDir, "local", "com.qel.desktop", "metrics.sqlite"),
      "INSERT INTO meta (key, value) VALUES ('techlog.history.status', 'not_enabled') ON CONFLICT(key) DO UPDATE SET value = excluded.value",
    ]);
    // Another tab and back: the checklist is read again.
    const sources = page.getByRole("tab", { name: "Источники данных" });
    if (await sources.isVisible()) await page.getByRole("tab", { name: "Оформление" }).click();
    else await page.getByRole("button", { name: "Настройки" }).first().click();
    await sources.click();
    await card().getByRole("button", { name: "Настроить", exact: true }).waitFor({ timeout: 60_000 });
  };

  const startSetup = async () => {
    await openSources();
    await card().getByRole("button", { name: "Настроить", exact: true }).click();
    await dialog().waitFor({ timeout: 60_000 });
  };

  it("offers «Настроить» for a server whose log is off", async () => {
    await page.getByRole("form", { name: "Форма входа" }).waitFor();
    await page.getByLabel("API-ключ").fill(accessKey);
    await page.getByRole("button", { name: "Войти в 1С Кел" }).click();
    await page.getByRole("form", { name: "Форма входа" }).waitFor({ state: "detached" });
    await invoke("profile_set", {
      patch: {
        tenant_id: "default",
        ws_endpoint: "wss://assistant.invalid/ws/session",
        api_key_alias: "com.qel.default.api-key::primary",
        extra: { server_os: "linux", ssh_host: "10.9.9.9", ssh_user: "usr1cv8", infobases: [{ id: "erp", name: "ERP" }] },
      },
    });
    await invoke("profile_commit", {});
    await page.reload();
    await openSources();
    await shoot(page, "setup-techlog-offered");
  });

  it("changes nothing when the user declines", async () => {
    await startSetup();
    await expect.poll(() => dialog().textContent()).toContain(proposed);
    await shoot(page, "setup-techlog-consent");
    await dialog().getByRole("button", { name: "Отмена" }).click();
    await card().getByText("Без согласия ничего не меняли.").waitFor({ timeout: 30_000 });
    expect(readFileSync(logcfg, "utf8")).toBe(original);
    expect(callsOf("apply_logcfg")).toBe(0);
  });

  it("changes nothing when the question is left unanswered", { timeout: 150_000 }, async () => {
    await startSetup();
    await dialog().waitFor({ state: "detached", timeout: 100_000 });
    await card().getByText("Без согласия ничего не меняли.").waitFor({ timeout: 30_000 });
    await shoot(page, "setup-techlog-timed-out");
    expect(readFileSync(logcfg, "utf8")).toBe(original);
    expect(callsOf("apply_logcfg")).toBe(0);
  });

  it("writes the suggested file on consent and «Выключить» brings the admin's bytes back", async () => {
    await startSetup();
    await dialog().getByRole("button", { name: "Подтвердить" }).click();
    await card().getByText(/^Настроено/).first().waitFor({ timeout: 60_000 });
    expect(readFileSync(logcfg, "utf8")).toBe(await suggested(proposed));
    await card().getByRole("button", { name: "Выключить" }).waitFor();
    await shoot(page, "setup-techlog-applied");

    await card().getByRole("button", { name: "Выключить" }).click();
    await dialog().getByRole("button", { name: "Подтвердить" }).click();
    await expect.poll(() => readFileSync(logcfg, "utf8"), { timeout: 60_000 }).toBe(original);
    await card().getByRole("button", { name: "Настроить", exact: true }).waitFor({ timeout: 60_000 });
    expect(callsOf("revert_logcfg")).toBe(1);
    await shoot(page, "setup-techlog-reverted");
  });

  it("writes the log where the user chose and leaves no file where there was none", async () => {
    unlinkSync(logcfg);
    const chosen = join(server, "chosen", "techlog");
    await startSetup();
    await dialog().getByRole("button", { name: "Выбрать другой каталог" }).click();
    await dialog().getByLabel("Путь к технологическому журналу").fill(chosen);
    await dialog().getByRole("button", { name: "Выбрать" }).click();
    await expect.poll(() => dialog().textContent(), { timeout: 60_000 }).toContain(chosen);
    await shoot(page, "setup-techlog-chosen-directory");
    await dialog().getByRole("button", { name: "Подтвердить" }).click();
    await card().getByText(/^Настроено/).first().waitFor({ timeout: 60_000 });
    expect(readFileSync(logcfg, "utf8")).toBe(await suggested(chosen));

    await card().getByRole("button", { name: "Выключить" }).click();
    await dialog().getByRole("button", { name: "Подтвердить" }).click();
    await expect.poll(() => existsSync(logcfg), { timeout: 60_000 }).toBe(false);
    await card().getByRole("button", { name: "Настроить", exact: true }).waitFor({ timeout: 60_000 });
    expect(callsOf("revert_logcfg")).toBe(2);
  });

  it("leaves alone a file the admin changed after «Настроить»", async () => {
    await startSetup();
    await dialog().getByRole("button", { name: "Подтвердить" }).click();
    await card().getByRole("button", { name: "Выключить" }).waitFor({ timeout: 60_000 });
    const edited = readFileSync(logcfg, "utf8").replace("</config>", "<!-- правка администратора -->\n</config>");
    writeFileSync(logcfg, edited);

    await card().getByRole("button", { name: "Выключить" }).click();
    await dialog().getByRole("button", { name: "Подтвердить" }).click();
    await card().getByText(/^Настройку после нас меняли — программа её не трогает/).waitFor({ timeout: 60_000 });
    expect(readFileSync(logcfg, "utf8")).toBe(edited);
    expect(callsOf("revert_logcfg")).toBe(3);
    // The program no longer counts the change as its own.
    await expect.poll(() => card().getByRole("button", { name: "Выключить" }).count(), { timeout: 30_000 }).toBe(0);
    await shoot(page, "setup-techlog-changed-since-apply");
  });
});
