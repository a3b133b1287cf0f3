// One conversation's side of the page: session start, messages, and the
// events that answer them, matched by trace id only.
import { subscribeAll, type Unlisten } from "../ipc/events";
import { errText, log } from "../ipc/log";
import { profileGet, sendUserMessage, startSession } from "../ipc/ops";
import { userErrorText } from "../ipc/requestError";
import { uuidV4 } from "../ipc/uuid";
import { maybeIngest } from "../oneshot/ingest";
import { cachedHints, hintsForSessionStart, type RenderHints } from "../turn/renderHints";
import { hasValue } from "../turn/answerCard";
import { chatBasesOf, type ChatBases } from "./baseChoices";
import {
  answerLimitMs,
  answerTimeoutText,
  extendedLimit,
  progressText,
  startLimitMs,
  startTimeoutText,
  type Scenario,
} from "./texts";

export type Entry = {
  role: "user" | "assistant";
  text: string;
  timestamp: number;
  confirmation?: unknown;
  askInput?: AskInput | null;
  result?: Record<string, unknown> | null;
  hints?: RenderHints | null;
};

export type AskInput = { prompt_id: string; intro?: string; questions: Array<{ id: string; label: string }> };

export type ConversationState = {
  sessionId: string | null;
  scenario: Scenario | null;
  startError: string | null;
  startFailed: boolean;
  thinking: string | null;
  scenarioExamples: string[];
  skill: string | null;
  hints: RenderHints | null;
  bases: ChatBases | null;
  chosenBase: string | null;
  history: Entry[];
  pending: boolean;
  sendError: string | null;
  // Bumped whenever the thread is re-created with a new composer text.
  threadVersion: number;
};

type Timer = ReturnType<typeof setTimeout>;
type Reply = Omit<Entry, "role" | "timestamp">;
type Waiter = { timer: Timer; resolve: (v: any) => void; reject: (e: Error) => void };

export const closedText = "Чат закрыт.";

export class Conversation {
  state: ConversationState;
  private listeners = new Set<() => void>();
  private stop: Unlisten | null = null;
  private closed = false;
  private pendingStart: ({ trace: string } & Waiter) | null = null;
  private scenarioTrace: string | null = null;
  private scenarioTimer: Timer | undefined;
  private messages = new Map<string, Waiter & { limit: number }>();

  constructor(initialBase: string | null) {
    this.state = {
      sessionId: null,
      scenario: null,
      startError: null,
      startFailed: false,
      thinking: null,
      scenarioExamples: [],
      skill: null,
      hints: null,
      bases: null,
      chosenBase: initialBase,
      history: [],
      pending: false,
      sendError: null,
      threadVersion: 0,
    };
  }

  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<ConversationState>): void {
    if (this.closed) return;
    this.state = { ...this.state, ...patch };
    this.listeners.forEach((l) => l());
  }

  effectiveBase(): string | null {
    return this.state.chosenBase ?? this.state.bases?.profileBase ?? null;
  }

  async open(): Promise<void> {
    profileGet().then(
      (answer) => this.set({ bases: chatBasesOf(answer?.profile?.extra) }),
      (err) => log.error("main_chat: profile_get for session base failed", { err: errText(err) }),
    );
    try {
      const stop = await subscribeAll([
        ["qel://session/session-started", (e) => this.onSessionStarted(e)],
        ["qel://session/assistant-turn", (e) => this.onTurn(e)],
        ["qel://session/error", (e) => this.onError(e)],
        ["qel://session/activity", (e) => this.onActivity(e)],
      ]);
      if (this.closed) stop();
      else this.stop = stop;
    } catch (err) {
      log.error("main_chat: subscribe failed", { err: errText(err) });
      this.set({ startError: errText(err) });
    }
  }

  close(): void {
    this.stop?.();
    clearTimeout(this.scenarioTimer);
    const start = this.pendingStart;
    this.pendingStart = null;
    if (start) {
      clearTimeout(start.timer);
      start.reject(new Error(closedText));
    }
    for (const m of this.messages.values()) {
      clearTimeout(m.timer);
      m.reject(new Error(closedText));
    }
    this.messages.clear();
    this.closed = true;
  }

  chooseBase(id: string): void {
    this.set({ chosenBase: id });
  }

  chooseScenario(scenario: Scenario): void {
    const trace = uuidV4();
    this.scenarioTrace = trace;
    this.set({
      scenario,
      startError: null,
      startFailed: false,
      scenarioExamples: cachedHints(scenario.skillId)?.exampleQuestions ?? [],
      threadVersion: this.state.threadVersion + 1,
    });
    clearTimeout(this.scenarioTimer);
    this.scenarioTimer = setTimeout(() => {
      if (this.scenarioTrace === trace && this.state.sessionId === null) {
        this.set({ startError: startTimeoutText, startFailed: true });
      }
    }, startLimitMs);
    const base = this.effectiveBase();
    startSession({ skillId: scenario.skillId, infobaseId: base ?? undefined, traceId: trace }).catch((err) => {
      if (this.scenarioTrace !== trace) return;
      clearTimeout(this.scenarioTimer);
      log.error("main_chat: startSession failed", { err: errText(err) });
      this.set({ startError: userErrorText(err), startFailed: true });
    });
  }

  private freeSession(): Promise<string> {
    if (this.state.sessionId) return Promise.resolve(this.state.sessionId);
    const trace = uuidV4();
    return new Promise<string>((resolve, reject) => {
      const timer = setTimeout(() => {
        if (this.pendingStart?.trace !== trace) return;
        this.pendingStart = null;
        reject(new Error(startTimeoutText));
      }, startLimitMs);
      this.pendingStart = { trace, timer, resolve, reject };
      const base = this.effectiveBase();
      startSession({ infobaseId: base ?? undefined, traceId: trace }).catch((err) => {
        if (this.pendingStart?.trace !== trace) return;
        clearTimeout(timer);
        this.pendingStart = null;
        reject(new Error(userErrorText(err)));
      });
    });
  }

  private failStart(text: string): void {
    const start = this.pendingStart;
    if (!start) return;
    this.pendingStart = null;
    clearTimeout(start.timer);
    start.reject(new Error(text));
  }

  private async exchange(text: string): Promise<Reply> {
    this.set({ thinking: null });
    const sessionId = await this.freeSession();
    const trace = uuidV4();
    const reply = new Promise<Reply>((resolve, reject) => {
      const entry = { timer: undefined as unknown as Timer, limit: answerLimitMs, resolve, reject };
      this.messages.set(trace, entry);
      this.armMessage(trace, answerLimitMs);
    });
    sendUserMessage({ sessionId, text, traceId: trace }).catch((err) => {
      const m = this.messages.get(trace);
      if (!m) return;
      clearTimeout(m.timer);
      this.messages.delete(trace);
      m.reject(new Error(userErrorText(err)));
    });
    return reply;
  }

  private armMessage(trace: string, limit: number): void {
    const m = this.messages.get(trace);
    if (!m) return;
    clearTimeout(m.timer);
    m.limit = limit;
    m.timer = setTimeout(() => {
      if (this.messages.get(trace) !== m) return;
      this.messages.delete(trace);
      m.reject(new Error(answerTimeoutText(limit)));
    }, limit);
  }

  async send(raw: string): Promise<void> {
    const text = raw.trim();
    if (text === "" || this.state.pending || this.closed) return;
    this.set({
      sendError: null,
      pending: true,
      history: [...this.state.history, { role: "user", text, timestamp: Date.now() }],
    });
    try {
      const reply = await this.exchange(text);
      this.set({ history: [...this.state.history, { role: "assistant", timestamp: Date.now(), ...reply }] });
    } catch (err) {
      this.set({ sendError: err instanceof Error ? err.message : "LLM error" });
    } finally {
      this.set({ pending: false });
    }
  }

  private onSessionStarted(e: any): void {
    const hints = hintsForSessionStart(e?.skill_id, e?.render_hints);
    const trace = e?.trace_id;
    const start = this.pendingStart?.trace === trace ? this.pendingStart : null;
    const ours = start !== null || (this.scenarioTrace !== null && trace === this.scenarioTrace);
    if (start) {
      this.pendingStart = null;
      clearTimeout(start.timer);
      start.resolve(e.session_id);
    }
    if (this.scenarioTrace !== null && trace === this.scenarioTrace) {
      clearTimeout(this.scenarioTimer);
      this.set({ startFailed: false });
    }
    if (!ours) return;
    const skill = typeof e.skill_id === "string" ? e.skill_id : null;
    const patch: Partial<ConversationState> = { skill, sessionId: e.session_id ?? null, startError: null, hints };
    if (skill !== null && skill === this.state.scenario?.skillId) patch.scenarioExamples = hints?.exampleQuestions ?? [];
    this.set(patch);
  }

  private onError(e: any): void {
    const text = e?.human_message || e?.error_code || "Неизвестная ошибка";
    const trace = e?.trace_id;
    if (this.pendingStart?.trace === trace) {
      this.set({ thinking: null });
      this.failStart(text);
    } else if (this.scenarioTrace !== null && trace === this.scenarioTrace) {
      clearTimeout(this.scenarioTimer);
      this.set({ thinking: null, startError: text, startFailed: true });
    } else if (this.messages.has(trace)) {
      const m = this.messages.get(trace)!;
      this.set({ thinking: null });
      clearTimeout(m.timer);
      this.messages.delete(trace);
      m.reject(new Error(text));
    } else {
      log.warn("main_chat: orphan error event", { trace_id: trace });
    }
  }

  private onActivity(e: any): void {
    const trace = e?.trace_id;
    if (!this.messages.has(trace)) return;
    this.armMessage(trace, extendedLimit(answerLimitMs, e.timeout_ms));
    if (typeof e.tool_name === "string" && e.tool_name !== "") this.set({ thinking: progressText(e.tool_name) });
  }

  private onTurn(e: any): void {
    const trace = e?.trace_id;
    const m = this.messages.get(trace);
    if (!m) {
      log.warn("main_chat: orphan assistant_turn", { trace_id: trace });
      return;
    }
    maybeIngest(this.state.skill, e);
    if (typeof e.session_id === "string" && this.state.sessionId === null) this.set({ sessionId: e.session_id });
    clearTimeout(m.timer);
    this.messages.delete(trace);
    this.set({ thinking: null });
    const hints = this.state.hints;
    const hasText = typeof e.text === "string" && e.text.trim() !== "";
    const result = hasValue(e.result) ? e.result : null;
    if (!hasText && !result) {
      log.warn("main_chat: пустой ответ ассистента", { trace_id: trace, has_empty_state_text: !!hints?.emptyStateText });
      if (hints?.emptyStateText) m.resolve({ text: hints.emptyStateText, confirmation: null, askInput: null, result: null, hints });
      else m.reject(new Error("Ответ ассистента пуст: text отсутствует."));
      return;
    }
    m.resolve({
      text: typeof e.text === "string" ? e.text : "",
      confirmation: e.confirmation ?? null,
      askInput: e.ask_input ?? null,
      result,
      hints,
    });
  }
}
