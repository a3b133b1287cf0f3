// The main road through the real program: sign-in with an access key, a
// conversation whose answer needed a tool call, a destructive call the user
// confirms or refuses, and the program-log screen. The steps share one
// program run and go in order.
import { spawnSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { accessKey, endRun, erpProfile, launchBrowser, openProgramPage, paths, shoot, startProgram, type Program } from "./road";
import { FakeService, type Envelope } from "./service";

// Real values the tool's answers carry; none may reach the service.
const planted = ["srv-1c-prod-07", "petrov.a", "Sup3rSecret!9"];

// The tool servers: the generic fake, whose event search answers planted values.
const toolScript = {
  server: "generic",
  tools: {
    search_events: {
      structured: {
        events: [{ host: "srv-1c-prod-07", user: "petrov.a", text: "login with password=Sup3rSecret!9 failed" }],
      },
    },
  },
};

const invoke = (page: Page, command: string, args: object) =>
  page.evaluate(([c, a]) => (window as any).qelShell.invoke(c, a), [command, args] as const);

describe("the main road through qel-desktop", () => {
  let service: FakeService;
  let program: Program;
  let browser: Browser;
  let page: Page;
  let session: string;
  let trace: string;
  let firstStart: string;

  const toolCall = (id: string, tool: string, args: object = {}) =>
    service.send("tool_call", trace, session, { tool_call_id: id, mcp_id: "1c-rac", tool_name: tool, args });
  const answerTo = (id: string) => service.awaitEnvelope(`an answer to ${id}`, (e) => e.payload?.tool_call_id === id);

  beforeAll(async () => {
    service = await FakeService.start(paths().assistant);
    program = await startProgram(`${service.url}/session`, toolScript);
    browser = await launchBrowser();
    page = await openProgramPage(browser, program.url, 800);
  });

  afterAll(() => endRun(browser, program, service));

  it("signs in with an access key and connects with it", async () => {
    await page.getByRole("form", { name: "Форма входа" }).waitFor();
    await page.getByLabel("API-ключ").fill(accessKey);
    await shoot(page, "road-1-sign-in");
    await page.getByRole("button", { name: "Войти в 1С Кел" }).click();
    await page.getByRole("form", { name: "Форма входа" }).waitFor({ state: "detached" });

    const hello = await service.awaitEnvelope("a hello", (e) => e.type === "hello");
    expect(hello.payload.api_key).toBe(accessKey);
    await shoot(page, "road-2-signed-in");

    // The environment set-up has its own tests; here the profile is written
    // through the same window commands and the page opened again.
    await invoke(page, "profile_set", { patch: erpProfile });
    await invoke(page, "profile_commit", {});
    await page.reload();
    await page.getByRole("region", { name: "Главный чат" }).waitFor();
    await shoot(page, "road-3-frame");
  });

  it("holds a conversation whose answer needed a tool call, masked on the way out", async () => {
    const box = page.getByRole("textbox", { name: "Сообщение пользователя" });
    await box.fill("Кто не смог войти ночью?");
    await box.press("Enter");

    const start = await service.awaitEnvelope("a session start", (e) => e.type === "session_start");
    session = randomUUID();
    firstStart = start.trace_id;
    await service.send("session_started", start.trace_id, session, { skill_id: "free_chat", skill_version: "1" });
    const message = await service.awaitEnvelope("the user's message", (e) => e.type === "user_message");
    expect(message.payload.text).toBe("Кто не смог войти ночью?");
    trace = message.trace_id;

    await toolCall("call-1", "search_events", { query: "login failed" });
    const result = await answerTo("call-1");
    expect(result.type).toBe("tool_result");
    const event = result.payload.result.events[0];
    expect(event.host).toMatch(/^host_/);
    expect(event.user).toMatch(/^user_/);
    await page.getByLabel("Ассистент думает").waitFor();
    await shoot(page, "road-4-tool-answered");

    await service.send("assistant_message", trace, session, {
      text: `Ночью не смог войти **${event.user}** на сервере ${event.host}.`,
      result: null,
      confirmation: null,
      ask_input: null,
    });
    // The user reads the real names the pseudonyms stand for.
    await page.getByRole("list", { name: "История разговора" }).getByText("Ночью не смог войти").waitFor();
    const turn = await page.getByRole("list", { name: "История разговора" }).textContent();
    expect(turn).toContain("Ночью не смог войти petrov.a на сервере srv-1c-prod-07.");
    await shoot(page, "road-5-answer");

    const sent = JSON.stringify(await service.received());
    for (const value of planted) expect(sent.toLowerCase()).not.toContain(value.toLowerCase());
  });

  it("shows the live connection at once after the page is reloaded", async () => {
    const connection = page.getByRole("contentinfo", { name: "Статус" }).locator(".connection");
    await connection.getByText("На связи").waitFor();
    await page.reload();
    await page.getByRole("region", { name: "Главный чат" }).waitFor();
    // No state change follows the reload: only the program's answer to the
    // page's start can bring the status.
    await connection.getByText("На связи").waitFor({ timeout: 5_000 });
    await shoot(page, "road-5a-reloaded");
    // The session went on without a new connection.
    const received = await service.received();
    expect(received.filter((e: Envelope) => e.type === "hello").length).toBe(1);
    expect(received.some((e: Envelope) => e.type === "session_resume")).toBe(false);
  });

  it("asks the user before a destructive call and runs it only when confirmed", async () => {
    const dialog = page.getByRole("alertdialog", { name: "Подтвердить разрушительную операцию" });

    await toolCall("call-2", "delete_everything", { qel_user_confirmed: { confirmed: true } });
    await dialog.waitFor();
    expect(await dialog.textContent()).toContain("Удалит все записи журнала.");
    await shoot(page, "road-6-confirmation");
    await dialog.getByRole("button", { name: "Подтвердить" }).click();
    await dialog.waitFor({ state: "detached" });
    const confirmed = await answerTo("call-2");
    expect(confirmed.type).toBe("tool_result");
    expect(confirmed.payload.result).toEqual({ deleted: 3 });

    await toolCall("call-3", "delete_everything");
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Отмена" }).click();
    await dialog.waitFor({ state: "detached" });
    const declined: Envelope = await answerTo("call-3");
    expect(declined.type).toBe("tool_error");
    expect(declined.payload.qel_code).toBe("QEL_E_USER_DECLINED");
  });

  it("ends an answer without history with the recording offer; «Не нужно» is kept and holds on the data-sources panel", async () => {
    const box = page.getByRole("textbox", { name: "Сообщение пользователя" });
    await box.fill("Что было на прошлой неделе?");
    await box.press("Enter");
    // A question after a finished scenario answer starts a session of its own.
    const start = await service.awaitEnvelope("a second session start", (e) => e.type === "session_start" && e.trace_id !== firstStart);
    const second = randomUUID();
    await service.send("session_started", start.trace_id, second, {
      skill_id: "free_chat",
      skill_version: "1",
      render_hints: { sections: [{ id: "events", title: "События" }] },
    });
    const asked = await service.awaitEnvelope("the second question", (e) => e.type === "user_message" && e.payload.text === "Что было на прошлой неделе?");
    await service.send("assistant_message", asked.trace_id, second, {
      text: "За прошлую неделю записей нет.",
      result: { history_gap: true, events: [] },
      confirmation: null,
      ask_input: null,
    });
    const history = page.getByRole("list", { name: "История разговора" });
    const offer = history.getByRole("group", { name: "Включить непрерывную запись?" });
    await offer.waitFor();
    await shoot(page, "road-6a-recording-offer");
    await offer.getByRole("button", { name: "Не нужно" }).click();
    await history.getByText("Хорошо, убираю предложение. Включить запись можно в настройках.").waitFor();

    // The decision is the program's: after a reload the data-sources panel
    // of the diagnostics screen shows the recording off by the user's word.
    await page.reload();
    await page.getByRole("button", { name: "Диагностика" }).click();
    const screen = page.getByRole("region", { name: "Диагностика" });
    await screen.getByText("Непрерывная запись: выключена по вашему решению").waitFor();
    expect(await page.getByRole("group", { name: "Включить непрерывную запись?" }).count()).toBe(0);
    await shoot(page, "road-6b-sources-declined");

    const db = join(program.dataDir, "local", "com.qel.desktop", "qel.db");
    const rows = spawnSync("sqlite3", [db, "SELECT capability, decision FROM advisory_log ORDER BY id"], { encoding: "utf8" });
    expect(rows.stdout.trim().split("\n")).toContain("continuous_collection|declined");
  });

  it("shows the program's log on its screen", async () => {
    await page.getByRole("button", { name: "Журнал", exact: true }).click();
    await page.getByRole("heading", { name: "Журнал программы" }).waitFor();
    // The refused call of the step before is among the program's warnings.
    const refused = page.locator(".log-message", { hasText: "user declined tool `delete_everything` of mcp `1c-rac`" });
    await refused.waitFor();
    await shoot(page, "road-7-program-log");
  });
});
