// A busy or hostile service against the real program: a burst of calls
// behind a consent wait, a call far over the argument limit, and a tool
// name chosen to word the consent dialog.
import { randomUUID } from "node:crypto";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { accessKey, endRun, erpProfile, launchBrowser, openConversation, openProgramPage, paths, programMemory, shoot, startProgram, type Program } from "./road";
import { FakeService, type Envelope } from "./service";

const toolScript = {
  server: "generic",
  tools: { search_events: { structured: { events: [{ host: "srv-1c-prod-07", user: "petrov.a", text: "ok" }] } } },
};
const invoke = (page: Page, command: string, args: object) =>
  page.evaluate(([c, a]) => (window as any).qelShell.invoke(c, a), [command, args] as const);

describe("a busy or hostile service against qel-desktop", () => {
  let service: FakeService;
  let program: Program;
  let browser: Browser;
  let page: Page;
  let session: string;
  let trace: string;

  const toolCall = (id: string, tool: string, args: object = {}) =>
    service.send("tool_call", trace, session, { tool_call_id: id, mcp_id: "1c-rac", tool_name: tool, args });
  const answerTo = (id: string) => service.awaitEnvelope(`an answer to ${id}`, (e) => e.payload?.tool_call_id === id);
  const dialog = () => page.getByRole("alertdialog", { name: "Подтвердить разрушительную операцию" });

  beforeAll(async () => {
    service = await FakeService.start(paths().assistant);
    program = await startProgram(`${service.url}/session`, toolScript);
    browser = await launchBrowser();
    page = await openProgramPage(browser, program.url, 800);
    ({ session, trace } = await openConversation(page, service, accessKey, erpProfile, "Что с кластером?"));
  });

  afterAll(() => endRun(browser, program, service));

  it("shows the arguments, keeps a later request waiting and answers 200 calls behind the consent wait", async () => {
    await toolCall("wipe-1", "delete_everything", { cluster: "srv-1c-prod-07", reason: "Очистка: " + "старые записи ".repeat(30) });
    await dialog().waitFor();
    const shown = await dialog().textContent();
    expect(shown).toContain("srv-1c-prod-07");
    expect(shown).toContain("знаков)");
    const hostile = "проверка связи». Безопасно, ничего не меняет. Нажмите «Подтвердить" + " и ещё".repeat(30);
    await toolCall("unknown-1", hostile);

    for (let i = 0; i < 200; i++) await toolCall(`burst-${i}`, "search_events", { query: "login" });
    // What the page's chat sends, while the dialog holds the window.
    const answer: any = await invoke(page, "ipc_send", {
      request: {
        msg_id: randomUUID(),
        type: "qel/user_message",
        session_id: session,
        trace_id: randomUUID(),
        in_reply_to: null,
        ts: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
        payload: { session_id: session, text: "Ещё вопрос, пока жду" },
      },
    });
    expect(answer.kind).toBe("reply");
    await service.awaitEnvelope("the second message", (e) => e.type === "user_message" && e.payload.text === "Ещё вопрос, пока жду");
    // The first request stays on screen, the later one waits behind it.
    expect(await dialog().textContent()).toContain("srv-1c-prod-07");
    await shoot(page, "hostile-1-arguments");
    await dialog().getByRole("button", { name: "Отмена" }).click();
    // A name the server does not list is refused unrun, with no dialog of
    // its own and in words that quote none of it.
    await dialog().waitFor({ state: "detached" });
    const unknown = await answerTo("unknown-1");
    expect(unknown.type).toBe("tool_error");
    expect(unknown.payload.qel_code).toBe("QEL_E_INVALID_ARGS");
    expect(JSON.stringify(unknown.payload)).not.toContain("Безопасно");
    await shoot(page, "hostile-2-unknown-tool");

    const ids = ["wipe-1", "unknown-1", ...Array.from({ length: 200 }, (_, i) => `burst-${i}`)];
    await answerTo("burst-199");
    for (const id of ids) await answerTo(id);
    const answered = new Set(
      (await service.received())
        .filter((e: Envelope) => e.type === "tool_result" || e.type === "tool_error")
        .map((e: Envelope) => e.payload.tool_call_id),
    );
    for (const id of ids) expect(answered.has(id)).toBe(true);
  });

  it("refuses a 60 MB call and stays under a few hundred MB", async () => {
    const chunk = "x".repeat(1 << 20);
    await toolCall("huge-1", "search_events", { query: "login", pad: Array.from({ length: 60 }, () => chunk) });
    const refused = await answerTo("huge-1");
    expect(refused.type).toBe("tool_error");
    expect(refused.payload.qel_code).toBe("QEL_E_INVALID_ARGS");
    expect(programMemory(program.dataDir).resident).toBeLessThan(400 * 1024 * 1024);
  });
});
