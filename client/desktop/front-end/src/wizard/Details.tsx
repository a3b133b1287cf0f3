import { useState, type FormEvent } from "react";
import { Button } from "../widgets/Button";
import { Chips } from "./Chips";
import { appendChip, nameSuggestions, notesChips, purposeChips, reportsByPurpose } from "./details";
import type { Infobase } from "./review";

type Obj = Record<string, unknown>;
type Base = Infobase & { touched: boolean };

const asBases = (v: unknown): Base[] =>
  (Array.isArray(v) ? v : [])
    .filter((b): b is Infobase => typeof b === "object" && b !== null && typeof (b as Obj).id === "string")
    .map((b) => ({ ...b, purpose: b.purpose ?? "", in_reports: b.in_reports !== false, touched: false }));

type Props = { collected: Obj; clusterAddress: string; onSubmit: (keys: Obj) => void };

export function Details({ collected, clusterAddress, onSubmit }: Props) {
  const [name, setName] = useState("");
  const [notes, setNotes] = useState("");
  const [bases, setBases] = useState<Base[]>(() => asBases(collected.infobases));
  const update = (id: string, change: Partial<Base>) => setBases((all) => all.map((b) => (b.id === id ? { ...b, ...change } : b)));
  const setPurpose = (b: Base, purpose: string) =>
    update(b.id, b.touched ? { purpose } : { purpose, in_reports: reportsByPurpose(purpose) });
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onSubmit({
      environment_name: name.trim(),
      infobases: bases.map(({ touched: _, ...b }) => ({ ...b, purpose: b.purpose.trim() })),
      environment_notes: notes.trim(),
    });
  };
  const address = typeof collected.cluster_address === "string" ? collected.cluster_address : clusterAddress;
  return (
    <form aria-label="Детали среды" className="wizard-body wizard-form" onSubmit={submit}>
      <h1>Детали среды</h1>
      <div className="field">
        <label htmlFor="env-name">Имя среды</label>
        <input id="env-name" value={name} onChange={(e) => setName(e.target.value)} placeholder="Например, «Боевая УТ Заказчика А»" />
        <Chips name="имя среды" chips={nameSuggestions(collected.infobases, address)} onPick={setName} />
      </div>
      {bases.length > 0 && (
        <fieldset>
          <legend>Назначение баз</legend>
          <p className="hint muted">Отчёты собираем по рабочим базам. Тестовые и копии по умолчанию не берём — отметку можно поправить.</p>
          {bases.map((b) => {
            const shown = b.name || b.id;
            return (
              <div key={b.id} className="base-purpose">
                <strong>{shown}</strong>
                <input
                  aria-label={`Назначение базы «${shown}»`}
                  placeholder="Для чего эта база"
                  value={b.purpose}
                  onChange={(e) => setPurpose(b, e.target.value)}
                />
                <Chips name={`назначение базы «${shown}»`} chips={purposeChips} onPick={(c) => setPurpose(b, c)} />
                <label className="check">
                  <input
                    type="checkbox"
                    aria-label={`Собирать отчёты по базе «${shown}»`}
                    checked={b.in_reports}
                    onChange={(e) => update(b.id, { in_reports: e.target.checked, touched: true })}
                  />
                  Собирать отчёты
                </label>
              </div>
            );
          })}
        </fieldset>
      )}
      <div className="field">
        <label htmlFor="env-notes">Особенности среды (необязательно)</label>
        <textarea
          id="env-notes"
          rows={4}
          aria-label="Особенности среды"
          placeholder="Всё, что нам полезно знать про эту среду."
          value={notes}
          onChange={(e) => setNotes(e.target.value)}
        />
        <Chips name="особенности среды" chips={notesChips} onPick={(c) => setNotes((t) => appendChip(t, c))} />
      </div>
      <Button submit>Всё верно, дальше</Button>
    </form>
  );
}
