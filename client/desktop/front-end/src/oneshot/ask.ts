// One assistant answer without a visible conversation: its own session, one
// text, the first turn of that exchange.
import { subscribeAll, type Unlisten } from "../ipc/events";
import { userErrorText } from "../ipc/requestError";
import { sendUserMessage, startSession } from "../ipc/ops";
import { uuidV4 } from "../ipc/uuid";
import { extendedLimit } from "../chat/texts";

export type OneShotAnswer = { result: Record<string, unknown> | null; text: string; skillVersion: string | null };

const startLimitMs = 30_000;
const answerLimitMs = 180_000;
const startTimeout = "Сервер не ответил на открытие разговора.";
const answerTimeout = "Помощник не ответил вовремя.";

export async function askOnce(skillId: string, text: string): Promise<OneShotAnswer> {
  const startTrace = uuidV4();
  let messageTrace: string | null = null;
  let skillVersion: string | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let done = false;
  let stop: Unlisten = () => {};
  let settle!: { resolve: (a: OneShotAnswer) => void; reject: (e: Error) => void };
  const answer = new Promise<OneShotAnswer>((resolve, reject) => (settle = { resolve, reject }));

  const finish = (outcome: { answer: OneShotAnswer } | { error: Error }) => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    stop();
    if ("answer" in outcome) settle.resolve(outcome.answer);
    else settle.reject(outcome.error);
  };
  const fail = (message: string) => finish({ error: new Error(message) });
  const arm = (ms: number, message: string) => {
    clearTimeout(timer);
    timer = setTimeout(() => fail(message), ms);
  };

  const onStarted = (e: any) => {
    if (e?.trace_id !== startTrace || messageTrace !== null || done) return;
    messageTrace = uuidV4();
    skillVersion = typeof e.skill_version === "string" ? e.skill_version : null;
    arm(answerLimitMs, answerTimeout);
    sendUserMessage({ sessionId: e.session_id, text, traceId: messageTrace }).catch((err) => fail(userErrorText(err)));
  };
  const onTurn = (e: any) => {
    if (messageTrace === null || e?.trace_id !== messageTrace) return;
    const result = typeof e.result === "object" && e.result !== null && !Array.isArray(e.result) ? e.result : null;
    finish({ answer: { result, text: typeof e.text === "string" ? e.text : "", skillVersion } });
  };
  const onError = (e: any) => {
    if (e?.trace_id !== startTrace && (messageTrace === null || e?.trace_id !== messageTrace)) return;
    fail(e.human_message || e.error_code || "Неизвестная ошибка сервера.");
  };
  const onActivity = (e: any) => {
    if (messageTrace === null || e?.trace_id !== messageTrace) return;
    arm(extendedLimit(answerLimitMs, e.timeout_ms), answerTimeout);
  };

  stop = await subscribeAll([
    ["qel://session/session-started", onStarted],
    ["qel://session/assistant-turn", onTurn],
    ["qel://session/error", onError],
    ["qel://session/activity", onActivity],
  ]);
  arm(startLimitMs, startTimeout);
  startSession({ skillId, traceId: startTrace }).catch((err) => fail(userErrorText(err)));
  return answer;
}
