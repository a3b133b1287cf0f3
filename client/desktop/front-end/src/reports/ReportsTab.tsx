import { useEffect, useState } from "react";
import { errText, log } from "../ipc/log";
import { recordWeeklyConsent, weeklyConsent } from "./weekly";

// The settings tab "Отчёты": the weekly summary switch.
export function ReportsTab() {
  const [on, setOn] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  useEffect(() => {
    weeklyConsent().then(setOn, (err) => {
      log.warn("reports.summary.weekly.consent_failed", { error: errText(err) });
      setNote("Не удалось прочитать настройку");
    });
  }, []);
  const change = async (next: boolean) => {
    const before = on;
    setOn(next);
    setBusy(true);
    setNote(null);
    try {
      await recordWeeklyConsent(next);
    } catch (err) {
      log.warn("reports.summary.weekly.record_failed", { error: errText(err) });
      setOn(before);
      setNote("Не удалось сохранить");
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="panel">
      <h3>Отчёты</h3>
      <label>
        <input
          type="checkbox"
          checked={on === true}
          disabled={on === null}
          aria-disabled={busy || undefined}
          onChange={(e) => !busy && void change(e.target.checked)}
        />{" "}
        Итог по
        отчёту раз в неделю
      </label>
      {note && <p className="alert alert-danger">{note}</p>}
      <p className="muted">
        Раз в неделю программа сама просит помощника написать итог по каждой базе, отмеченной «Собирать отчёты». Итог появляется на экране
        «Отчёты», а его написание расходует лимит модели.
      </p>
    </section>
  );
}
