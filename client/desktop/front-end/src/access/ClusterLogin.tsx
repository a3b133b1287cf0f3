import { useState } from "react";
import { checkBeforeSave, type Result } from "../credentials/checks";
import { setClusterAdminUser } from "../credentials/ops";
import { errText, log } from "../ipc/log";
import { userErrorText } from "../ipc/requestError";
import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { useFocusHandover } from "../widgets/focusHandover";
import { restartCollection } from "./save";
import type { AccessState } from "./useAccess";

export function ClusterLogin({ access }: { access: AccessState }) {
  const { profile } = access;
  const stored = profile.state === "ready" && typeof profile.extra.cluster_admin_user === "string" ? profile.extra.cluster_admin_user : "";
  const [draft, setDraft] = useState<string | null>(null);
  const [step, setStep] = useState<string | null>(null);
  const [result, setResult] = useState<Result | null>(null);
  const shown = draft ?? stored;
  const handOver = useFocusHandover();
  const status = profile.state === "loading" ? "проверяю…" : profile.state === "failed" ? "не смог прочитать профиль" : stored ? "задан" : "не задан";

  const save = (login: string) =>
    access.underGate(async () => {
      setResult(null);
      setStep("Проверяю логин на кластере 1С…");
      const check = await checkBeforeSave("cluster", "cluster", { login }, "access: cluster login check failed");
      if (!check.go) {
        setStep(null);
        return setResult({ text: check.message, ok: false });
      }
      setStep("Сохраняю…");
      try {
        await setClusterAdminUser(login);
      } catch (err) {
        log.warn("access: profile_set_cluster_admin_user failed", { err: errText(err) });
        setStep(null);
        return setResult({ text: `Сохранить не удалось: ${userErrorText(err)}`, ok: false });
      }
      access.setExtra((e) => {
        const { cluster_admin_user: _, ...rest } = e;
        return login ? { ...rest, cluster_admin_user: login } : rest;
      });
      setDraft(null);
      setStep("Логин сохранён. Перезапускаю сбор данных…");
      const r = await restartCollection(check.note);
      setStep(null);
      setResult(r);
    });

  const trimmed = shown.trim();
  return (
    <section role="group" aria-label="Логин администратора кластера 1С" className="secret-row">
      <div className="secret-head">
        <h4>Логин администратора кластера 1С</h4>
        <span className={`badge ${status === "задан" ? "" : "badge-warning"}`}>{status}</span>
      </div>
      <div className="field">
        <label htmlFor="cluster-login">Логин</label>
        <input id="cluster-login" value={shown} autoComplete="off" onChange={(e) => (setDraft(e.target.value), setResult(null))} />
      </div>
      <p className="hint muted">
        Оставьте пустым, если у кластера 1С нет администраторов: тогда программа обращается к нему без учётной записи.
      </p>
      <div className="wizard-actions">
        <Button size="sm" disabled={profile.state !== "ready"} inactive={access.saving || trimmed === stored} onClick={() => save(trimmed)}>
          Сохранить
        </Button>
        {stored && (
          <Button
            size="sm"
            variant="ghost"
            inactive={access.saving}
            onClick={(e) => {
              // Erased, the login takes the button away.
              handOver(e.currentTarget);
              save("");
            }}
          >
            Стереть логин
          </Button>
        )}
      </div>
      {step ? (
        <p role="status" className="muted">
          {step}
        </p>
      ) : result ? (
        result.ok ? <p role="status">{result.text}</p> : <Alert>{result.text}</Alert>
      ) : null}
    </section>
  );
}
