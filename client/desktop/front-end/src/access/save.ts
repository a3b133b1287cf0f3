// Saving one secret of the access tab. The profile takes a new alias before the
// store keeps the secret, so a refused write leaves the stored secret as it was.
import { checkBeforeSave, restartFailedResult, restartResult, type Result } from "../credentials/checks";
import { maskSecret } from "../credentials/mask";
import { collectorRestart, keychainDelete, keychainStore, setSecretAlias } from "../credentials/ops";
import { makeAlias, type PurposeRecord } from "../credentials/purposes";
import { setApiKey } from "../ipc/ops";
import { errText, log } from "../ipc/log";
import { userErrorText } from "../ipc/requestError";
import type { SavePlan } from "./rows";

export type Step = "checking" | "storing" | "restarting";

export const stepTexts: Record<Step, string> = {
  checking: "Проверяю пароль на кластере 1С…",
  storing: "Сохраняю…",
  restarting: "Доступ сохранён. Перезапускаю сбор данных…",
};

export type SaveOutcome = { result: Result; stored: boolean; alias?: string };

export async function restartCollection(note: string | null): Promise<Result> {
  try {
    return restartResult(await collectorRestart(), note);
  } catch (err) {
    log.warn("access: collector.restart failed", { err: errText(err) });
    return restartFailedResult(userErrorText(err), note);
  }
}

export async function saveSecret(
  row: PurposeRecord,
  plan: SavePlan,
  draft: string,
  currentAlias: string,
  onStep: (s: Step) => void,
): Promise<SaveOutcome> {
  const failed = (text: string): SaveOutcome => ({ result: { text: maskSecret(text, draft), ok: false }, stored: false });
  if (plan.kind === "blocked") return failed(plan.message);
  if (plan.kind === "api-key") {
    onStep("storing");
    try {
      await setApiKey(draft);
      return { result: { text: "Готово. Ключ доступа сохранён.", ok: true }, stored: true };
    } catch (err) {
      log.warn("access: api_key.set failed", { purpose: row.purpose, err: maskSecret(errText(err), draft) });
      return failed(`Сохранить не удалось: ${userErrorText(err)}`);
    }
  }

  let note: string | null = null;
  if (row.purpose === "cluster-password") {
    onStep("checking");
    const check = await checkBeforeSave("cluster", "cluster", { password: draft }, "access: password check failed");
    if (!check.go) return failed(check.message);
    note = check.note;
  }

  onStep("storing");
  const alias = makeAlias(plan.record);
  const moved = alias !== currentAlias;
  if (moved) {
    try {
      await setSecretAlias(row.aliasKey, alias);
    } catch (err) {
      log.warn("access: profile_set_secret_alias failed", { purpose: row.purpose, err: maskSecret(errText(err), draft) });
      return failed(`Сохранить не удалось: ${userErrorText(err)}`);
    }
  }
  try {
    await keychainStore(plan.record, draft);
  } catch (err) {
    log.warn("access: keychain.store failed", { purpose: row.purpose, err: maskSecret(errText(err), draft) });
    if (moved && currentAlias !== "") await putBackAlias(row, currentAlias);
    return failed(`Сохранить не удалось: ${userErrorText(err)}`);
  }
  if (moved && row.purpose === "cluster-password" && plan.previous) {
    keychainDelete(plan.previous).catch((err) =>
      log.warn("access: keychain.delete old cluster password failed", { purpose: row.purpose, err: errText(err) }),
    );
  }
  onStep("restarting");
  return { result: await restartCollection(note), stored: true, alias };
}

// The profile points again at the secret that is still in the store.
async function putBackAlias(row: PurposeRecord, alias: string): Promise<void> {
  try {
    await setSecretAlias(row.aliasKey, alias);
  } catch (err) {
    log.warn("access: profile_set_secret_alias put-back failed", { purpose: row.purpose, err: errText(err) });
  }
}
