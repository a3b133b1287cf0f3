// The technological-log panel of the data-sources tab inside the real
// program: the index's status, move, compaction request and clear go to
// qel-desktop's executor and work on real files. Only the setup checklist,
// whose command is not the program's yet, is answered by the test.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { accessKey, launchBrowser, paths, shoot, startProgram, type Program } from "./road";
import { FakeService } from "./service";

const checklist = {
  items: [{ id: "techlog", title: "Технологический журнал", state: "enabled", summary: "Журнал пишется.", step_ids: [], bases: [], techlog: { checking: false, directory: "/var/log/1c" } }],
  steps: [],
  changes: [],
};

// Answers qel/setup.needs on the page's side of the bridge; every other
// message goes to the program.
const checklistStandIn = `(() => {
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (text) {
    let message = null;
    try { message = JSON.parse(String(text)); } catch (e) {}
    const request = message && message.command === "ipc_send" && message.args && message.args.request;
    if (!request || request.type !== "qel/setup.needs") return send.call(this, text);
    const envelope = { ...request, msg_id: crypto.randomUUID(), type: "qel/setup.needs.result", in_reply_to: request.msg_id, payload: ${JSON.stringify(checklist)} };
    setTimeout(() => window.qelShell.__deliver(JSON.stringify({ id: message.id, ok: true, value: { kind: "reply", envelope } })), 0);
  };
})();`;

const invoke = (page: Page, command: string, args: object) =>
  page.evaluate(([c, a]) => (window as any).qelShell.invoke(c, a), [command, args] as const);

describe("the technological-log panel in qel-desktop", () => {
  let service: FakeService;
  let program: Program;
  let browser: Browser;
  let page: Page;
  const files = mkdtempSync(join(tmpdir(), "qel-panel-"));
  const oldIndex = join(files, "old", "techlog.duckdb");
  const newFolder = join(files, "new");

  beforeAll(async () => {
    mkdirSync(join(files, "old"));
    writeFileSync(oldIndex, Buffer.concat([Buffer.from("12345678DUCK"), Buffer.alloc(3 * 1048576, 7)]));
    writeFileSync(`${oldIndex}.wal`, "journal");
    service = await FakeService.start(paths().assistant);
    program = await startProgram(`${service.url}/session`, { server: "generic", tools: {} });
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: "ru-RU" });
    await context.addInitScript({ content: checklistStandIn });
    page = await context.newPage();
    page.on("pageerror", (err) => console.error("page error:", err.message));
    await page.goto(program.url);
  });

  afterAll(async () => {
    await browser?.close();
    await program?.stop();
    await service?.stop();
    rmSync(files, { recursive: true, force: true });
  });

  const panel = () =>
    page.getByRole("tabpanel", { name: "Источники данных" }).getByRole("article", { name: "Технологический журнал" }).getByRole("region", { name: "Индекс техжурнала" });

  it("shows where the index lies and how large it is", async () => {
    await page.getByRole("form", { name: "Форма входа" }).waitFor();
    await page.getByLabel("API-ключ").fill(accessKey);
    await page.getByRole("button", { name: "Войти в 1С Кел" }).click();
    await page.getByRole("form", { name: "Форма входа" }).waitFor({ state: "detached" });
    await invoke(page, "profile_set", {
      patch: {
        tenant_id: "default",
        ws_endpoint: "wss://assistant.invalid/ws/session",
        api_key_alias: "com.qel.default.api-key::primary",
        extra: { server_os: "linux", index_db_path: oldIndex, infobases: [{ id: "erp", name: "ERP" }] },
      },
    });
    await invoke(page, "profile_commit", {});
    await page.reload();
    await page.getByRole("button", { name: "Настройки" }).first().click();
    await page.getByRole("tab", { name: "Источники данных" }).click();
    await panel().getByText(`Сейчас индекс лежит: ${oldIndex}`).waitFor();
    await panel().getByText("Размер индекса: 3 МБ").waitFor();
    await shoot(page, "techlog-panel-status");
  });

  it("moves the index into the folder typed in", async () => {
    await panel().getByLabel("Где хранить индекс техжурнала").fill(newFolder);
    await panel().getByRole("button", { name: "Перенести" }).click();
    await panel().getByText(`Индекс перенесён: ${join(newFolder, "techlog.duckdb")}`).waitFor({ timeout: 30_000 });
    await panel().getByText(`Сейчас индекс лежит: ${join(newFolder, "techlog.duckdb")}`).waitFor();
    expect(existsSync(oldIndex)).toBe(false);
    expect(readFileSync(join(newFolder, "techlog.duckdb.wal"), "utf8")).toBe("journal");
    const profile = (await invoke(page, "profile_get", {})) as any;
    expect(profile.profile.extra.index_db_path).toBe(join(newFolder, "techlog.duckdb"));
    await shoot(page, "techlog-panel-moved");
  });

  it("asks for a compaction once", async () => {
    await panel().getByRole("button", { name: "Сжать индекс" }).click();
    await panel().getByText("Сжатие запрошено. Оно начнётся в ближайший круг, когда сервер 1С будет спокоен.").waitFor();
    expect(await panel().getByRole("button", { name: "Сжать индекс" }).isDisabled()).toBe(true);
  });

  it("clears the index after the user confirms, once the watch of the old place is over", async () => {
    await expect
      .poll(
        async () => {
          await panel().getByRole("button", { name: "Очистить текущие данные" }).click();
          await page.getByRole("alertdialog").getByRole("button", { name: "Очистить" }).click();
          const busy = panel().getByText("Индекс не очищен: идёт перенос или очистка индекса — дождитесь конца.");
          const done = panel().getByText("Индекс очищен.");
          await busy.or(done).first().waitFor();
          return done.isVisible();
        },
        { timeout: 60_000, interval: 5_000 },
      )
      .toBe(true);
    expect(existsSync(join(newFolder, "techlog.duckdb"))).toBe(false);
    expect(existsSync(join(newFolder, "techlog.duckdb.floor"))).toBe(true);
    await panel().getByText("Размер индекса: 0 МБ").waitFor();
    await shoot(page, "techlog-panel-cleared");
  });
});
