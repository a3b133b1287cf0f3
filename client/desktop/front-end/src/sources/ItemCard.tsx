import { useState, type MouseEvent } from "react";
import { dateTimeText } from "../text/dateText";
import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { useFocusHandover } from "../widgets/focusHandover";
import { RecordingControl } from "../recording/RecordingControl";
import { IndexPanel } from "../techlog/IndexPanel";
import { InfobaseList } from "../techlog/InfobaseList";
import { AdminForm } from "./AdminForm";
import { BaseEntry } from "./BaseEntry";
import { reEnableWarning } from "./diskWarning";
import { Instruction } from "./Instruction";
import { TechlogDir } from "./TechlogDir";
import { applicable, baseLabel, changesOf, itemStateTexts, partsOf, type Item } from "./needs";
import type { SetupState } from "./useSetup";

const goodOutcomes = ["applied", "reverted", "verified"];

// A press whose control may go away once the card is read again: a change
// made or undone, an offer declined, the administrator's form sent or left.
type Pressed = (action: () => void) => (e: MouseEvent<HTMLButtonElement>) => void;

function Changes({ item, setup, pressed }: { item: Item; setup: SetupState; pressed: Pressed }) {
  const needs = setup.needs!;
  const list = changesOf(item, needs.changes);
  if (list.length === 0) return null;
  return (
    <ul aria-label="Настроено программой" className="changes">
      {list.map((c) => {
        const base = item.bases.find((b) => b.id === c.target);
        const where = base ? ` — ${baseLabel(base)}` : "";
        const step = needs.steps.find((s) => s.id === c.step_id)!;
        const part = { step, base: base ?? null };
        const when = dateTimeText(c.applied_at);
        const unknown = c.state === "unknown";
        return (
          <li key={c.id}>
            {unknown
              ? `Программа меняла настройку ${when}${where}, но неизвестно, прошло ли изменение, — нажмите «Проверить».`
              : `Настроено программой ${when}${where}. «Выключить» вернёт как было до нас.`}{" "}
            {!unknown && (
              <Button size="sm" variant="ghost" inactive={setup.running} onClick={pressed(() => setup.run(item.id, part, "undo", c.target))}>
                Выключить
              </Button>
            )}
            <Button size="sm" variant="ghost" inactive={setup.running} onClick={() => setup.run(item.id, part, "verify", c.target)}>
              Проверить
            </Button>
          </li>
        );
      })}
    </ul>
  );
}

type Props = { item: Item; setup: SetupState; onOpenBases: (id: string) => void; highlighted?: boolean };

export function ItemCard({ item, setup, onOpenBases, highlighted = false }: Props) {
  const needs = setup.needs!;
  const [open, setOpen] = useState(false);
  const answer = setup.answers[item.id];
  const parts = partsOf(item, needs.steps);
  const offering = (item.state === "needs_enable" || item.state === "declined") && item.step_ids.length > 0;
  const instructionOnly = answer?.outcome === "needs_instruction";
  const showInstruction = open || instructionOnly;
  const firstStep = needs.steps.find((s) => s.id === item.step_ids[0]);
  const ownStep = needs.steps.find((s) => s.id === item.id);
  const recordingItem = item.id === "continuous_collection";
  const checking = item.techlog?.checking === true;
  const handOver = useFocusHandover();
  const pressed: Pressed = (action) => (e) => {
    handOver(e.currentTarget);
    action();
  };
  return (
    <article className={`panel source-card${highlighted ? " source-card-focused" : ""}`} aria-labelledby={`item-${item.id}`}>
      <div className="secret-head">
        <h4 id={`item-${item.id}`} tabIndex={-1}>
          {item.title}
        </h4>
        <span className={`badge ${item.state === "enabled" ? "" : "badge-warning"}`}>{itemStateTexts[item.state] ?? item.state}</span>
      </div>
      {(item.id === "service_user" || item.id === "bsp_export") && ownStep && <p className="muted">{ownStep.why}</p>}
      {!recordingItem && <p>{item.summary}</p>}
      {item.id === "techlog" && firstStep && <p className="hint muted">{firstStep.why}</p>}
      {checking && <p role="status">Проверяю каталог и повторно строю индекс…</p>}
      {recordingItem && <RecordingControl />}
      {item.can_collect_bases && <InfobaseList onCollected={() => void setup.load()} />}
      {item.id === "techlog" && item.state !== "enabled" && reEnableWarning(setup.disk) && <Alert tone="warning">{reEnableWarning(setup.disk)}</Alert>}
      {item.bases.length > 0 && (
        <ul aria-label="По базам" className="source-bases">
          {item.bases.map((b) => (
            <BaseEntry key={b.id} itemId={item.id} base={b} setup={setup} onOpenBases={onOpenBases} />
          ))}
        </ul>
      )}
      <div className="wizard-actions">
        {offering &&
          applicable(parts, needs.changes).map((p) => (
            <Button key={`${p.step.id}-${p.base?.id ?? ""}`} size="sm" inactive={setup.running} onClick={pressed(() => setup.run(item.id, p, "apply"))}>
              {p.base ? `Настроить: ${p.base.name}` : "Настроить"}
            </Button>
          ))}
        {((offering && parts.length > 0) || instructionOnly) && (
          <Button size="sm" variant="ghost" onClick={() => setOpen((o) => !o)}>
            {showInstruction ? "Скрыть инструкцию" : "Показать инструкцию"}
          </Button>
        )}
        {item.state === "needs_enable" && !recordingItem && (
          <Button size="sm" variant="ghost" onClick={pressed(() => void setup.decline(item.id))}>
            Не сейчас
          </Button>
        )}
      </div>
      <Changes item={item} setup={setup} pressed={pressed} />
      {setup.waiting?.itemId === item.id && (
        <AdminForm
          waiting={setup.waiting}
          onSend={(admin, from) => (handOver(from), void setup.send(setup.waiting!, admin))}
          onCancel={(from) => (handOver(from), setup.cancelWaiting())}
        />
      )}
      {answer &&
        (goodOutcomes.includes(answer.outcome) ? (
          <p role="status">{answer.summary}</p>
        ) : answer.outcome === "failed" ? (
          <Alert>{answer.summary}</Alert>
        ) : (
          <p className="muted">{answer.summary}</p>
        ))}
      {item.id === "techlog" && (
        <TechlogDir
          directory={item.techlog?.directory ?? null}
          checking={checking}
          lastSummary={answer?.summary ?? null}
          onSaved={() => setup.dirSaved(item.id)}
        />
      )}
      {item.id === "techlog" && <IndexPanel busy={checking || setup.running} />}
      {showInstruction && <Instruction parts={parts} busy={setup.running} onVerify={(p) => setup.run(item.id, p, "verify")} />}
    </article>
  );
}
