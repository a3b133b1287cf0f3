import { beforeEach, afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import { askOnce } from "./ask";
import { maybeIngest } from "./ingest";
import { diagnosisSummary } from "./summary";

let shell: FakeShell;
const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};
const sentOf = (type: string) => shell.sent.filter((e) => e.type === type);

beforeEach(() => {
  vi.useFakeTimers();
  shell = installFakeShell();
  shell.onIpc("qel/session.start", () => ({}));
  shell.onIpc("qel/user_message", () => ({}));
});
afterEach(() => vi.useRealTimers());

async function started(skill = "report_summary", text = "текст") {
  const answer = askOnce(skill, text);
  answer.catch(() => {});
  await flush();
  const startTrace = sentOf("qel/session.start")[0].trace_id;
  return { answer, startTrace };
}

describe("one-shot request", () => {
  it("sends the text once even when the session start arrives twice", async () => {
    const { answer, startTrace } = await started();
    const ev = { trace_id: startTrace, session_id: "s", skill_version: "2" };
    shell.emit("qel://session/session-started", ev);
    shell.emit("qel://session/session-started", ev);
    await flush();
    expect(sentOf("qel/user_message")).toHaveLength(1);
    shell.emit("qel://session/assistant-turn", { trace_id: sentOf("qel/user_message")[0].trace_id, result: [1], text: "ok" });
    await expect(answer).resolves.toEqual({ result: null, text: "ok", skillVersion: "2" });
    expect(shell.listenerCount("qel://session/assistant-turn")).toBe(0);
  });

  it("fails on an error of the start trace and never sends the text", async () => {
    const { answer, startTrace } = await started();
    shell.emit("qel://session/error", { trace_id: startTrace, human_message: "Нет такого навыка" });
    await expect(answer).rejects.toThrow("Нет такого навыка");
    expect(sentOf("qel/user_message")).toHaveLength(0);
  });

  it("gives up the start after 30 s", async () => {
    const { answer } = await started();
    await vi.advanceTimersByTimeAsync(30_000);
    await expect(answer).rejects.toThrow("Сервер не ответил на открытие разговора.");
  });

  it.each([
    [300_000, 310_000],
    [60_000, 180_000],
  ])("activity with timeout_ms %i extends the answer limit to %i", async (timeoutMs, limit) => {
    const { answer, startTrace } = await started();
    shell.emit("qel://session/session-started", { trace_id: startTrace, session_id: "s" });
    await flush();
    shell.emit("qel://session/activity", { trace_id: sentOf("qel/user_message")[0].trace_id, timeout_ms: timeoutMs });
    let failed = false;
    answer.catch(() => (failed = true));
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(failed).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(answer).rejects.toThrow("Помощник не ответил вовремя.");
  });
});

const confident = {
  summary: "Процесс ждал блокировку",
  root_cause_class: "deadlock",
  confidence: "medium",
  root_cause_explanation: "Две сессии",
  evidence: [{ source: "techlog", snippet: "TDEADLOCK" }, { source: "db", snippet: "" }],
  recommendations: [{ action: "Разнести задания" }, { action: "" }],
};

describe("diagnosis summary", () => {
  it("lists the lines in order", () => {
    expect(diagnosisSummary(confident)).toBe(
      "Итог: Процесс ждал блокировку\nПричина: deadlock\nОбъяснение: Две сессии\nДоказательства:\ntechlog: TDEADLOCK\nРекомендации:\nРазнести задания",
    );
  });

  it.each([
    [{ confidence: "low" }],
    [{ root_cause_class: "unknown" }],
    [{ root_cause_class: " " }],
    [{ evidence: [{ source: "db", snippet: " " }] }],
    [{ evidence: "none" }],
  ])("is none for %j", (over) => expect(diagnosisSummary({ ...confident, ...over })).toBeNull());

  it("is cut to 4,000 characters", () => {
    const long = { ...confident, evidence: [1, 2, 3].map(() => ({ source: "s".repeat(99), snippet: "x".repeat(999) })) };
    const text = diagnosisSummary({ ...long, root_cause_explanation: "y".repeat(5000) })!;
    expect(text.length).toBeLessThanOrEqual(4000);
    expect(text).toContain("s".repeat(40) + ": " + "x".repeat(550));
  });
});

describe("ingest", () => {
  const turn = (sessionId: string, over: object = {}) => ({ trace_id: "t", session_id: sessionId, result: confident, ...over });

  it("starts once per session, only for scenario skills", async () => {
    maybeIngest("diagnose_slow_now", turn("s1"));
    maybeIngest("diagnose_slow_now", turn("s1"));
    maybeIngest("free_chat", turn("s2"));
    maybeIngest("diagnose_slow_now", turn("s3", { confirmation: { ask: true } }));
    await flush();
    const starts = sentOf("qel/session.start");
    expect(starts.map((e) => e.payload)).toEqual([{ skill_id: "wiki_ingest" }]);
  });
});
