import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import { clearHintsCache } from "../turn/renderHints";
import { Conversation, closedText } from "./conversation";
import { scenarios, withoutScenarioPrefix } from "./texts";

let shell: FakeShell;
let chat: Conversation;

async function flush() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}
const sentOf = (type: string) => shell.sent.filter((e) => e.type === type);
const lastTrace = (type: string) => sentOf(type).at(-1)!.trace_id;
const sid = "11111111-2222-4333-8444-555555555555";

// Sends a first message and lets its free session start; the send stays pending.
async function startFree(text = "Почему тормозит?"): Promise<{ done: Promise<void> }> {
  const done = chat.send(text);
  await flush();
  shell.emit("qel://session/session-started", { trace_id: lastTrace("qel/session.start"), session_id: sid, skill_id: null });
  await flush();
  return { done };
}

beforeEach(async () => {
  vi.useFakeTimers();
  clearHintsCache();
  shell = installFakeShell();
  shell.onCommand("profile_get", () => ({ commit_state: "committed", profile: { extra: {} } }));
  shell.onIpc("qel/session.start", () => ({}));
  shell.onIpc("qel/user_message", () => ({}));
  chat = new Conversation(null);
  await chat.open();
});

afterEach(() => {
  chat.close();
  vi.useRealTimers();
});

describe("conversation", () => {
  it("starts a free session, then sends each message under a new trace", async () => {
    const first = (await startFree()).done;
    expect(sentOf("qel/session.start")[0].payload).toEqual({});
    const message = sentOf("qel/user_message")[0];
    expect(message.payload).toEqual({ session_id: sid, text: "Почему тормозит?" });
    expect(message.session_id).toBe(sid);
    expect(message.trace_id).not.toBe(lastTrace("qel/session.start"));
    shell.emit("qel://session/assistant-turn", { trace_id: message.trace_id, session_id: sid, text: "Смотрю" });
    await first;
    const second = chat.send("Ещё");
    await flush();
    expect(sentOf("qel/session.start")).toHaveLength(1);
    shell.emit("qel://session/assistant-turn", { trace_id: lastTrace("qel/user_message"), text: "Готово" });
    await second;
    expect(chat.state.history.map((e) => [e.role, e.text])).toEqual([
      ["user", "Почему тормозит?"],
      ["assistant", "Смотрю"],
      ["user", "Ещё"],
      ["assistant", "Готово"],
    ]);
  });

  it("ignores a session start of a foreign trace but caches its hints", async () => {
    void chat.send("a");
    await flush();
    shell.emit("qel://session/session-started", {
      trace_id: "foreign",
      session_id: sid,
      skill_id: "diagnose_slow_now",
      render_hints: { sections: [{ id: "s", title: "S" }], example_questions: ["Пример"] },
    });
    await flush();
    expect(chat.state.sessionId).toBeNull();
    chat.close();
    chat = new Conversation(null);
    await chat.open();
    chat.chooseScenario(scenarios[0]);
    expect(chat.state.scenarioExamples).toEqual(["Пример"]);
  });

  it.each([
    [120_000, 130_000],
    [20_000, 90_000],
    [undefined, 90_000],
  ])("restarts the answer limit after activity with timeout_ms %s", async (timeoutMs, limit) => {
    await startFree();
    await vi.advanceTimersByTimeAsync(80_000);
    shell.emit("qel://session/activity", { trace_id: lastTrace("qel/user_message"), tool_name: "locks_state", timeout_ms: timeoutMs });
    expect(chat.state.thinking).toBe("смотрю блокировки…");
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(chat.state.sendError).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(chat.state.sendError).toBe(`Превышено время ожидания ответа (${limit / 1000} секунд).`);
    expect(chat.state.pending).toBe(false);
  });

  it("shows a generic progress text for an unknown tool and keeps it for a nameless pulse", async () => {
    await startFree();
    const trace = lastTrace("qel/user_message");
    shell.emit("qel://session/activity", { trace_id: trace, tool_name: "brand_new_tool" });
    shell.emit("qel://session/activity", { trace_id: trace, kind: "assistant_progress" });
    expect(chat.state.thinking).toBe("выполняю проверку…");
  });

  it("fails the free start after 30 s and tries again on the next message", async () => {
    void chat.send("a");
    await vi.advanceTimersByTimeAsync(30_000);
    expect(chat.state.sendError).toBe("Не удалось подключиться к серверу за 30 секунд.");
    void chat.send("b");
    await flush();
    expect(sentOf("qel/session.start")).toHaveLength(2);
  });

  it("a scenario whose session never starts re-enables the composer after 30 s", async () => {
    chat.chooseScenario(scenarios[1]);
    await flush();
    expect(sentOf("qel/session.start")[0].payload).toEqual({ skill_id: "investigate_scheduled_job_failure" });
    expect(chat.state.startFailed).toBe(false);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(chat.state).toMatchObject({ startFailed: true, startError: "Не удалось подключиться к серверу за 30 секунд." });
    void chat.send("c");
    await flush();
    expect(sentOf("qel/session.start")[1].payload).toEqual({});
  });

  it.each([
    [{ human_message: "Сервис занят", error_code: "QEL_E_BUSY" }, "Сервис занят"],
    [{ error_code: "QEL_E_BUSY" }, "QEL_E_BUSY"],
    [{}, "Неизвестная ошибка"],
  ])("fails a pending message with the error event's text %j", async (payload, text) => {
    await startFree();
    shell.emit("qel://session/error", { trace_id: lastTrace("qel/user_message"), ...payload });
    await flush();
    expect(chat.state.sendError).toBe(text);
    expect(chat.state.history).toHaveLength(1);
  });

  it("answers an empty turn with the hints' empty-state text, or fails it", async () => {
    chat.chooseScenario(scenarios[0]);
    shell.emit("qel://session/session-started", {
      trace_id: lastTrace("qel/session.start"),
      session_id: sid,
      skill_id: "diagnose_slow_now",
      render_hints: { sections: [{ id: "s", title: "S" }], empty_state_text: "Ничего не нашлось" },
    });
    void chat.send("x");
    await flush();
    shell.emit("qel://session/assistant-turn", { trace_id: lastTrace("qel/user_message"), text: " ", result: { a: null } });
    await flush();
    expect(chat.state.history.at(-1)?.text).toBe("Ничего не нашлось");
    chat.state.hints = null;
    void chat.send("y");
    await flush();
    shell.emit("qel://session/assistant-turn", { trace_id: lastTrace("qel/user_message"), text: "" });
    await flush();
    expect(chat.state.sendError).toBe("Ответ ассистента пуст: text отсутствует.");
  });

  it("ignores turns of other traces", async () => {
    await startFree();
    shell.emit("qel://session/assistant-turn", { trace_id: "other", text: "чужое" });
    await flush();
    expect(chat.state.pending).toBe(true);
  });

  it("closing fails the pending message and later events change nothing", async () => {
    const sending = (await startFree()).done;
    const trace = lastTrace("qel/user_message");
    const before = chat.state;
    chat.close();
    await sending;
    shell.emit("qel://session/assistant-turn", { trace_id: trace, text: "поздно" });
    expect(chat.state).toBe(before);
    expect(shell.listenerCount("qel://session/assistant-turn")).toBe(0);
    expect(closedText).toBe("Чат закрыт.");
  });

  it("sends the effective base with the start", async () => {
    shell.onCommand("profile_get", () => ({
      commit_state: "committed",
      profile: { extra: { infobases: [{ id: "ERP", name: "Бухгалтерия" }, { id: "zup" }], chat_infobase_id: "erp" } },
    }));
    chat.close();
    chat = new Conversation(null);
    await chat.open();
    await flush();
    expect(chat.effectiveBase()).toBe("ERP");
    chat.chooseBase("zup");
    void chat.send("a");
    await flush();
    expect(sentOf("qel/session.start")[0].payload).toEqual({ infobase_id: "zup" });
  });
});

describe("scenario prefix", () => {
  it.each([
    ["/slow  вчера тормозило ", "вчера тормозило"],
    ["/slow", ""],
    [" /document ", ""],
    ["/slowly", "/slowly"],
    ["/scheduled\tзадание", "задание"],
    ["просто вопрос", "просто вопрос"],
  ])("%j → %j", (text, rest) => expect(withoutScenarioPrefix(text)).toBe(rest));
});
