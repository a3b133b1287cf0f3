import { useEffect, useState } from "react";
import { errText, log } from "../ipc/log";
import { errorText } from "../recording/texts";
import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { useFocusHandover } from "../widgets/focusHandover";
import { capabilities, offered, remindAfter, type Capability } from "./capabilities";
import { advisoryRecord, capabilitiesDetect } from "./ops";

function record(id: string, decision: string, context?: Record<string, unknown>) {
  advisoryRecord(id, decision, context).catch((err) => log.warn("onboarding: advisory.record failed", { capability: id, err: errText(err) }));
}

// A decision replaces the block's buttons by its mark, which takes no focus:
// the focus goes on to the next block, else to «Готово».
function Block({ c }: { c: Capability }) {
  const [marked, setMarked] = useState<string | null>(null);
  const handOver = useFocusHandover();
  const decide = (from: HTMLElement, decision: "proposed" | "declined", context?: Record<string, unknown>) => {
    handOver(from);
    setMarked(decision === "proposed" ? "отмечено" : "не нужно");
    record(c.id, decision, context);
  };
  return (
    <article className="panel capability" aria-label={c.title}>
      <h3>{c.title}</h3>
      <p className="muted">{c.reason}</p>
      {marked ? (
        <p className="badge">{marked}</p>
      ) : (
        <div className="wizard-actions">
          <Button size="sm" onClick={(e) => (window.open(c.link, "_blank", "noopener"), decide(e.currentTarget, "proposed", { action: "install" }))}>
            Поставлю сейчас
          </Button>
          <Button size="sm" variant="ghost" onClick={(e) => decide(e.currentTarget, "proposed", { next_remind_after: remindAfter(new Date()) })}>
            Напомни через месяц
          </Button>
          <Button size="sm" variant="ghost" onClick={(e) => decide(e.currentTarget, "declined")}>
            Не нужно
          </Button>
        </div>
      )}
    </article>
  );
}

export function Capabilities({ onClose }: { onClose: () => void }) {
  const [list, setList] = useState<Capability[] | null>(null);
  const [collectorDetail, setCollectorDetail] = useState<string | null>(null);
  useEffect(() => {
    let gone = false;
    capabilitiesDetect().then(
      (detected) => {
        if (gone) return;
        setList(offered(detected.states));
        setCollectorDetail(detected.collectorDetail);
      },
      (err) => {
        log.warn("onboarding: capabilities.detect failed", { err: errText(err) });
        if (!gone) setList(capabilities.slice(0, 3));
      },
    );
    return () => {
      gone = true;
    };
  }, []);
  return (
    <section role="region" aria-label="Дополнительные возможности" className="capabilities">
      <h2>Дополнительные возможности</h2>
      <p className="muted">
        Эти инструменты не обязательны, но с ними агент сможет больше. Решайте без спешки — можно пропустить и вернуться к этому позже.
      </p>
      {collectorDetail && <Alert tone="warning">{errorText(collectorDetail)}</Alert>}
      {list === null ? <p role="status">Проверяем доступные возможности…</p> : list.map((c) => <Block key={c.id} c={c} />)}
      <Button onClick={onClose}>Готово</Button>
    </section>
  );
}
