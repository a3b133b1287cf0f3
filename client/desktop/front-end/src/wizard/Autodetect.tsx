import { useEffect, useRef, useState } from "react";
import { errText, log } from "../ipc/log";
import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { pendingState, phaseLabels, phaseStates } from "./labels";
import { autodetectCancel, autodetectResult, autodetectStatus } from "./ops";

type Obj = Record<string, unknown>;

export const pollMs = 750;
const progressFailed =
  "Не удалось получить ход автоопределения. Запрос повторится автоматически. Если сообщение не исчезает, перезапустите приложение.";
const resultFailed =
  "Не удалось получить результат автоопределения. Запрос повторится автоматически. Если сообщение не исчезает, нажмите «Отменить» и запустите проверку снова.";
const cancelFailed = "Не удалось отменить автоопределение. Попробуйте ещё раз; если ошибка повторится, перезапустите приложение.";

const stateOf = (p: Obj) => String((typeof p.status === "object" && p.status ? (p.status as Obj).state : p.status) ?? "");

type Props = { jobId: string; onResult: (result: Obj) => Promise<string | null>; onCancelled: () => void };

export function Autodetect({ jobId, onResult, onCancelled }: Props) {
  const [phases, setPhases] = useState<Obj[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [cancelling, setCancelling] = useState(false);
  const taken = useRef(false);

  useEffect(() => {
    let gone = false;
    let running = false;
    const poll = async () => {
      if (running || taken.current || gone) return;
      running = true;
      let done = false;
      try {
        const status = await autodetectStatus(jobId);
        if (gone) return;
        setPhases(status.phases);
        done = status.done;
        if (!done) return setError(null);
        taken.current = true;
        const result = await autodetectResult(jobId);
        if (gone) return;
        const refused = await onResult(result);
        // A draft the executor refused: the result is fetched and written again.
        if (refused) {
          taken.current = false;
          setError(refused);
        }
      } catch (err) {
        taken.current = false;
        log.warn("autodetect: poll failed", { job_id: jobId, err: errText(err) });
        if (!gone) setError(done ? resultFailed : progressFailed);
      } finally {
        running = false;
      }
    };
    void poll();
    const timer = setInterval(poll, pollMs);
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, [jobId, onResult]);

  const cancel = async () => {
    setCancelling(true);
    try {
      await autodetectCancel(jobId);
      taken.current = true;
      onCancelled();
    } catch (err) {
      log.warn("onboarding: autodetect.cancel failed", { job_id: jobId, err: errText(err) });
      setError(cancelFailed);
      setCancelling(false);
    }
  };

  return (
    <section className="wizard-body" aria-label="Автоопределение среды">
      <h1>Разбираюсь в вашей среде…</h1>
      {error && <Alert tone="warning">{error}</Alert>}
      <ul className="phase-list" aria-label="Ход автоопределения">
        {phases.map((p, i) => {
          const id = String(p.phase ?? "");
          const [mark, text] = phaseStates[stateOf(p)] ?? pendingState;
          return (
            <li key={`${id}-${i}`}>
              <span aria-hidden="true" className="phase-mark">
                {mark}
              </span>
              <span>{phaseLabels[id] ?? id}</span>
              <span className="muted">{text}</span>
            </li>
          );
        })}
      </ul>
      <Button variant="ghost" onClick={cancel} inactive={cancelling}>
        {cancelling ? "Отменяю…" : "Отменить"}
      </Button>
    </section>
  );
}
