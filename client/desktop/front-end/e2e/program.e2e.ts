// The page inside the real program: qel-desktop's test bridge, its executor
// and session bridge, against the scripted assistant service.
import { randomUUID } from "node:crypto";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { FakeAssistant } from "./assistant";
import { desktopPath, launchBrowser, shoot, startProgram, type Program } from "./harness";
import { accessKey, renderHints, result, turnText } from "./fixtures";

const assistantPath = process.env.QEL_FAKE_ASSISTANT;

describe.skipIf(!desktopPath || !assistantPath)("the page in the desktop program", () => {
  let browser: Browser;
  let program: Program;
  let service: FakeAssistant;
  let page: Page;

  const invoke = (command: string, args: object) =>
    page.evaluate(([c, a]) => (window as any).qelShell.invoke(c, a), [command, args] as const);
  const ipc = (type: string, payload: object) =>
    invoke("ipc_send", {
      request: { msg_id: randomUUID(), type, session_id: null, trace_id: randomUUID(), in_reply_to: null, ts: new Date().toISOString().replace(/\.\d{3}Z$/, "Z"), payload },
    });

  beforeAll(async () => {
    browser = await launchBrowser();
    service = await FakeAssistant.start(assistantPath!);
    program = await startProgram();
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "ru-RU" });
    page = await context.newPage();
    page.on("pageerror", (err) => console.error("page error:", err.message));
    await page.goto(program.url);
  });

  afterAll(async () => {
    await browser?.close();
    await program?.stop();
    await service?.stop();
  });

  it("signs in, and the session reaches the service with the typed key", async () => {
    await page.getByRole("form", { name: "Форма входа" }).waitFor();
    await shoot(page, "program-sign-in");
    // The program's session goes to the scripted service: the key and the
    // address are given before the page starts the session itself.
    await ipc("qel/api_key.set", { api_key: accessKey });
    await invoke("profile_set", {
      patch: { tenant_id: "default", ws_endpoint: service.url, api_key_alias: "com.qel.default.api-key", environment_name: "Стенд проверки" },
    });
    await invoke("profile_commit", {});
    await invoke("qel_ws_ensure_started", { wsUrl: service.url });
    await page.getByLabel("API-ключ").fill(accessKey);
    await page.getByRole("button", { name: "Войти в 1С Кел" }).click();
    await page.getByRole("region", { name: "Главный чат" }).waitFor();
    const hello = await service.next("hello");
    expect(hello.envelope.payload.api_key).toBe(accessKey);
    await page.getByRole("contentinfo", { name: "Статус" }).getByText("На связи").waitFor();
    await shoot(page, "program-frame");
  });

  it("holds a conversation in which the service runs a tool", async () => {
    const box = page.getByRole("textbox", { name: "Сообщение пользователя" });
    await box.fill("Кто сейчас работает в базе?");
    await box.press("Enter");
    const start = await service.next("session_start");
    const sessionId = randomUUID();
    service.send(start.connection, "session_started", { skill_id: "free_chat", render_hints: renderHints, skill_version: "1" }, {
      trace_id: start.envelope.trace_id,
      session_id: sessionId,
    });
    const message = await service.next("user_message");
    expect(message.envelope.payload.text).toBe("Кто сейчас работает в базе?");
    const ids = { trace_id: message.envelope.trace_id, session_id: sessionId };
    service.send(message.connection, "tool_call", { tool_call_id: "call-1", mcp_id: "1c-rac", tool_name: "sessions_list", args: {}, timeout_ms: 20000 }, ids);
    const reply = await service.next(["tool_result", "tool_error"], (e) => e.payload?.tool_call_id === "call-1");
    expect(reply.envelope.trace_id).toBe(message.envelope.trace_id);
    await page.getByLabel("Ассистент думает").getByText("запрашиваю список сеансов…").waitFor();
    await shoot(page, "program-conversation-tool");
    service.send(message.connection, "assistant_message", { text: turnText, result, confirmation: null, ask_input: null }, ids);
    await page.getByRole("group", { name: "Ответ" }).waitFor();
    await shoot(page, "program-conversation-answer");
  });

  it("shows the program's own log", async () => {
    await page.getByRole("button", { name: "Журнал" }).click();
    await page.getByRole("heading", { name: "Журнал программы" }).waitFor();
    await page.getByText("Читаем журнал…").waitFor({ state: "detached" });
    await shoot(page, "program-log");
  });
});
