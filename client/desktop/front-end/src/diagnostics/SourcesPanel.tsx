import { useEffect, useRef, useState } from "react";
import type { Source } from "../metrics/ops";
import { RecordingControl } from "../recording/RecordingControl";
import { useRecording } from "../recording/useRecording";
import { serverDateTime } from "../series/handover";
import { InfobaseList } from "../techlog/InfobaseList";

const listMissingSummary = "Список баз не собран — история журнала не читается. Нажмите «Собрать список баз» в этом блоке.";

// "Откуда данные": what feeds the screen, and where to turn it on.
export function SourcesPanel({
  sources,
  measureUntil,
  listMissing,
  onOpenSettings,
  onCollected,
}: {
  sources: readonly Source[];
  measureUntil: number | null;
  listMissing: boolean;
  onOpenSettings: (tab: "sources" | "access") => void;
  onCollected: () => void;
}) {
  const recording = useRecording();
  const shown = sources.map((s) =>
    listMissing && s.id === "onec_event_log" ? { ...s, available: false, summary: listMissingSummary } : s,
  );
  const wantsAttention =
    shown.some((s) => !s.available || s.settings_tab) || recording.view.offer || listMissing;
  const [open, setOpen] = useState(false);
  const opened = useRef(false);
  useEffect(() => {
    if (wantsAttention && !opened.current) {
      opened.current = true;
      setOpen(true);
    }
  }, [wantsAttention]);
  const available = shown.filter((s) => s.available).length;
  const count =
    shown.length === 0
      ? "состояние источников ещё не приехало"
      : `${available} из ${shown.length} ${shown.length === 1 ? "источника" : "источников"}`;
  const [collected, setCollected] = useState(false);
  const localOffset = -new Date().getTimezoneOffset() * 60;

  return (
    <section className="diagnostics-sources" aria-label="Откуда данные">
      <button type="button" className="group-head" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {open ? "▾" : "▸"} Откуда данные <span className="muted">{count}</span>
      </button>
      {open && (
        <div className="group-body">
          <ul className="source-list">
            {shown.map((s) => (
              <li key={s.id} className={s.available ? "source-on" : "source-off"}>
                <strong>{s.title}</strong> <span>{s.summary}</span>{" "}
                {s.settings_tab === "access" && (
                  <button type="button" className="link-like" onClick={() => onOpenSettings("access")}>
                    Открыть «Доступы»
                  </button>
                )}
              </li>
            ))}
          </ul>
          <button type="button" className="link-like" onClick={() => onOpenSettings("sources")}>
            Что нужно для полного отчёта
          </button>
          {(listMissing || collected) && (
            <InfobaseList
              onCollected={() => {
                setCollected(true);
                onCollected();
              }}
            />
          )}
          {measureUntil !== null && (
            <p className="muted">
              Идёт замер до {serverDateTime(measureUntil, localOffset)}: пока он включён, показатели пишутся чаще обычного.
            </p>
          )}
          <RecordingControl />
        </div>
      )}
    </section>
  );
}
