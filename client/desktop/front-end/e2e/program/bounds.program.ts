// A service that goes for what the real program holds: calls too heavy to
// decode or to queue, large messages the masking events would keep, session
// ids it makes up for the next connection to resume, a tool name that turns
// the consent dialog round, and a call that names another infobase to
// borrow its administrator.
import { randomUUID } from "node:crypto";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { accessKey, endRun, launchBrowser, openConversation, openProgramPage, paths, programMemory, shoot, startProgram, type Program } from "./road";
import { FakeService, type Envelope } from "./service";

const MB = 1024 * 1024;
const none = { category: "none", reason: "служебное значение" };
const text = { type: "string", "x-qel-mask": none };
const extraTool = (name: string, input: object, output: object) => ({
  name,
  description: "test tool",
  inputSchema: { type: "object", properties: input },
  outputSchema: { type: "object", properties: output },
  "x-qel-destructive": { destructive: false },
});
const toolScript = {
  server: "generic",
  extra_tools: [
    extraTool("slow_report", {}, { rows: { type: "integer", "x-qel-mask": none } }),
    extraTool(
      "infobase_info",
      { cluster_id: { type: "string" }, infobase_id: { type: "string" } },
      {
        arguments: { type: "object", properties: { cluster_id: text, infobase_id: text } },
        meta: { type: "object", properties: { qel_infobase_admin: { type: "object", properties: { user: text, password: text } } } },
        has_meta: { type: "boolean" },
      },
    ),
  ],
  tools: {
    search_events: { structured: { events: [{ host: "srv-1c-prod-07", user: "petrov.a", text: "ok" }] } },
    slow_report: { delay_ms: 8000, structured: { rows: 5 } },
    infobase_info: { echo: true },
  },
};
const profile = {
  tenant_id: "default",
  ws_endpoint: "wss://assistant.invalid/ws/session",
  api_key_alias: "com.qel.default.api-key::primary",
  extra: {
    environment_name: "Склад, основной сервер",
    infobases: [
      { id: "erp", name: "ERP" },
      { id: "zup", name: "ЗУП", infobase_admin_user: "Админ", infobase_password_alias: "com.qel.default.base-zup-ib::Админ" },
    ],
  },
};

const invoke = (page: Page, command: string, args: object) =>
  page.evaluate(([c, a]) => (window as any).qelShell.invoke(c, a), [command, args] as const);

const request = (type: string, session: string | null, payload: object) => ({
  request: {
    msg_id: randomUUID(),
    type,
    session_id: session,
    trace_id: randomUUID(),
    in_reply_to: null,
    ts: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
    payload,
  },
});

describe("a service that goes for the program's memory and tables", () => {
  let service: FakeService;
  let program: Program;
  let browser: Browser;
  let page: Page;
  let session: string;
  let trace: string;

  const callHead = (id: string, tool: string) =>
    `{"tool_call_id":"${id}","mcp_id":"1c-rac","tool_name":"${tool}","args":{"query":"x","pad":`;
  const toolCall = (id: string, tool: string, args: object = {}) =>
    service.send("tool_call", trace, session, { tool_call_id: id, mcp_id: "1c-rac", tool_name: tool, args });
  const answerTo = (id: string) => service.awaitEnvelope(`an answer to ${id}`, (e) => e.payload?.tool_call_id === id);
  const refusalOf = async (id: string) => {
    const answer = await answerTo(id);
    return `${answer.type} ${answer.payload.qel_code}`;
  };
  const dialog = () => page.getByRole("alertdialog", { name: "Подтвердить разрушительную операцию" });

  beforeAll(async () => {
    service = await FakeService.start(paths().assistant);
    program = await startProgram(`${service.url}/session`, toolScript);
    browser = await launchBrowser();
    page = await openProgramPage(browser, program.url, 800);
    ({ session, trace } = await openConversation(page, service, accessKey, profile, "Что с кластером?"));
  });

  afterAll(() => endRun(browser, program, service));

  it("refuses calls of empty values and short strings before they take memory, and stays under 400 MB", async () => {
    await service.sendText("tool_call", trace, session, callHead("arrays-1", "search_events") + "[" + "[],".repeat(7_000_000) + "[]]}}");
    expect(await refusalOf("arrays-1")).toBe("tool_error QEL_E_INVALID_ARGS");
    await service.sendText("tool_call", trace, session, callHead("strings-1", "search_events") + "[" + '"ab",'.repeat(4_400_000) + '"ab"]}}');
    expect(await refusalOf("strings-1")).toBe("tool_error QEL_E_INVALID_ARGS");
    await toolCall("slow-1", "slow_report");
    const empty = "[" + '"",'.repeat(3_400_000) + '""]}}';
    for (let i = 0; i < 3; i++) await service.sendText("tool_call", trace, session, callHead(`empty-${i}`, "search_events") + empty);
    for (let i = 0; i < 3; i++) expect(["tool_error QEL_E_INVALID_ARGS", "tool_error QEL_E_BUSY"]).toContain(await refusalOf(`empty-${i}`));
    expect((await answerTo("slow-1")).type).toBe("tool_result");

    const used = programMemory(program.dataDir);
    expect(used.peak).toBeLessThan(400 * MB);
    expect(used.resident).toBeLessThan(400 * MB);
  });

  it("keeps no more than a short text of each masking event, so twenty 8 MB messages leave memory as it was", async () => {
    await toolCall("events-1", "search_events", { query: "login" });
    const host: string = (await answerTo("events-1")).payload.result.events[0].host;
    expect(host).toMatch(/^host_[0-9a-f]{8}$/);

    const before = programMemory(program.dataDir).resident;
    const filler = "x".repeat(8_000_000);
    for (let i = 0; i < 20; i++) await service.send("assistant_message", randomUUID(), session, { text: `${filler} ${host}` });
    let events: any[] = [];
    let answer: any;
    for (;;) {
      answer = await invoke(page, "ipc_send", request("qel/mapping.events_recent", session, { limit: 500 }));
      events = answer.envelope.payload.events.filter((e: any) => e.envelope_type === "assistant_message");
      if (events.length >= 20) break;
      await new Promise((next) => setTimeout(next, 200));
    }
    for (const event of events) {
      expect(Buffer.byteLength(event.masked_text, "utf8")).toBeLessThanOrEqual(4096);
      expect(event.masked_text.endsWith("…")).toBe(true);
    }
    expect(JSON.stringify(answer).length).toBeLessThan(2 * MB);
    expect(programMemory(program.dataDir).resident - before).toBeLessThan(100 * MB);
  });

  it("refuses a tool the server does not list, named with U+202E and U+FEFF, before any dialog and quotes it nowhere", async () => {
    await toolCall("rtl-1", "abc\u202Eevil\uFEFFname");
    const refused = await answerTo("rtl-1");
    expect(refused.type).toBe("tool_error");
    expect(refused.payload.qel_code).toBe("QEL_E_INVALID_ARGS");
    // The conversation's random UUID may hold "abc" by chance; it quotes nothing.
    const { session_id: conversation, ...words } = refused.payload;
    expect(conversation).toMatch(/^[0-9a-f-]{36}$/);
    expect(JSON.stringify(words)).not.toMatch(/evil|abc|\u202E|\uFEFF/);
    expect(await dialog().count()).toBe(0);
    await shoot(page, "bounds-1-reversing-tool-name");
  });

  it("loads no infobase administrator for a call outside a conversation bound to that infobase", async () => {
    await invoke(page, "ipc_send", request("qel/keychain.store", null, { tenant_id: "default", purpose: "base-zup-ib", account: "Админ", secret: "s3cret-zup" }));
    const asks = [
      { id: "admin-1", session: null },
      { id: "admin-2", session: randomUUID() },
    ];
    for (const ask of asks) {
      await service.send("tool_call", randomUUID(), ask.session, {
        tool_call_id: ask.id,
        mcp_id: "1c-rac",
        tool_name: "infobase_info",
        args: { cluster_id: "c1", infobase_id: "zup" },
      });
      const answer = await answerTo(ask.id);
      expect(answer.type, JSON.stringify(answer.payload)).toBe("tool_result");
      expect(answer.payload.result.arguments.infobase_id).toBe("zup");
      expect(JSON.stringify(answer.payload)).not.toContain("qel_infobase_admin");
    }
  });

  it("resumes only the conversations the page started after 100,000 session ids the service made up", async () => {
    for (let chunk = 0; chunk < 10; chunk++) {
      await service.sendAll(Array.from({ length: 10_000 }, () => ({ type: "notice", trace_id: randomUUID(), session_id: randomUUID(), payload: {} })));
    }
    await toolCall("after-ids", "search_events", { query: "x" });
    await answerTo("after-ids");
    await service.drop();

    // Resumes go out before anything else on the next connection, so once
    // the window's next message is there, every resume is.
    const second = async () => service.receivedOn(1).catch(() => [] as Envelope[]);
    let sent: Envelope[] = [];
    while (!sent.some((e) => e.type === "hello")) {
      await new Promise((next) => setTimeout(next, 200));
      sent = await second();
    }
    await invoke(page, "ipc_send", request("qel/user_message", session, { session_id: session, text: "Снова на связи?" }));
    while (!sent.some((e) => e.type === "user_message")) {
      await new Promise((next) => setTimeout(next, 200));
      sent = await second();
    }
    const resumed = sent.filter((e) => e.type === "session_resume").map((e) => e.session_id);
    expect(resumed).toEqual([session]);
  });
});
