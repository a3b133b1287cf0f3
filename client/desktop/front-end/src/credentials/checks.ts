// The check of a credential against the real server before it is kept.
import { errText, log } from "../ipc/log";
import { userErrorText } from "../ipc/requestError";
import { maskSecret } from "./mask";
import { accessCheck, type CheckTarget, type Verdict } from "./ops";

export type CheckKind = "dbms" | "cluster" | "infobase-admin" | "infobase-db";

type Texts = { rejected: string; notSaved: string; unverified: string; symptom: string };

const texts: Record<CheckKind, Texts> = {
  dbms: {
    rejected: "СУБД не приняла этот пароль",
    notSaved: "Пароль не сохранён — исправьте его и попробуйте ещё раз.",
    unverified: "Проверить пароль подключением к СУБД не удалось",
    symptom: "Если показатели СУБД не пойдут — дело может быть в нём.",
  },
  cluster: {
    rejected: "Кластер 1С не принял эту учётную запись",
    notSaved: "Ничего не сохранено — исправьте логин или пароль и попробуйте ещё раз.",
    unverified: "Проверить учётную запись на кластере 1С не удалось",
    symptom: "Если данные кластера не пойдут — дело может быть в ней.",
  },
  "infobase-admin": {
    rejected: "Сервер 1С не принял этого администратора базы",
    notSaved:
      "Ничего не сохранено. Исправьте имя или пароль и попробуйте ещё раз; если они верны, проверьте учётную запись администратора кластера в настройках, раздел «Доступы».",
    unverified: "Проверить администратора базы на сервере 1С не удалось",
    symptom: "Если свойства базы не прочитаются — дело может быть в нём.",
  },
  "infobase-db": {
    rejected: "СУБД базы не приняла эту учётную запись",
    notSaved: "Ничего не сохранено — исправьте пользователя или пароль и попробуйте ещё раз.",
    unverified: "Проверить учётную запись подключением к СУБД базы не удалось",
    symptom: "Если сведения из СУБД этой базы не пойдут — дело может быть в ней.",
  },
};

const detailText = (detail: string) => (detail.trim() === "" ? "причина не названа" : detail);

export const rejectionText = (kind: CheckKind, detail: string) =>
  `${texts[kind].rejected}: ${detailText(detail)}. ${texts[kind].notSaved}`;

export const unverifiedText = (kind: CheckKind, detail: string) =>
  `${texts[kind].unverified}: ${detailText(detail)}. ${texts[kind].symptom}`;

export const checkWaitLimitMs = (target: CheckTarget) => (target === "infobase_admin" ? 140_000 : 30_000);
const lateDetail = "программа не дождалась ответа проверки";

// The call is not cancelled when the limit passes; its late answer is dropped.
export function checkWithLimit(target: CheckTarget, fields: Record<string, unknown>): Promise<Verdict> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => resolve({ verdict: "unverified", detail: lateDetail }), checkWaitLimitMs(target));
    accessCheck(target, fields).then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (err) => {
        clearTimeout(timer);
        reject(err);
      },
    );
  });
}

export type Precheck = { go: false; message: string } | { go: true; note: string | null };

export async function checkBeforeSave(
  kind: CheckKind,
  target: CheckTarget,
  fields: Record<string, unknown>,
  failLog: string,
): Promise<Precheck> {
  try {
    const v = await checkWithLimit(target, fields);
    if (v.verdict === "rejected") return { go: false, message: rejectionText(kind, v.detail) };
    return { go: true, note: v.verdict === "ok" ? null : unverifiedText(kind, v.detail) };
  } catch (err) {
    const typed = typeof fields.password === "string" ? fields.password : "";
    log.warn(failLog, { target, err: maskSecret(errText(err), typed) });
    return { go: true, note: unverifiedText(kind, maskSecret(userErrorText(err), typed)) };
  }
}

const restartTexts: Record<string, string> = {
  restarted: "Готово. Сбор данных перезапущен и работает с новым доступом.",
  will_return: "Готово. Сбор данных остановлен и вернётся сам, обычно в течение пяти минут — уже с новым доступом.",
  not_installed:
    "Готово. Фоновая запись не включена, перезапускать нечего: новый доступ программа возьмёт при следующем запуске.",
};

export type Result = { text: string; ok: boolean };

export function restartResult(outcome: string, note: string | null): Result {
  const known = restartTexts[outcome];
  const text =
    known ?? "Доступ сохранён, но сбор данных не перезапустился и работает с прежним. Попробуйте ещё раз или перезапустите компьютер.";
  return { text: note ? `${text} ${note}` : text, ok: known !== undefined };
}

export function restartFailedResult(message: string, note: string | null): Result {
  const text = `Доступ сохранён, но перезапустить сбор данных не вышло: ${message}. Пока сбор работает с прежним доступом.`;
  return { text: note ? `${text} ${note}` : text, ok: false };
}
