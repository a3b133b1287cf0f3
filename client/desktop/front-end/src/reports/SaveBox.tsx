import { useRef, useState } from "react";
import { errText, log } from "../ipc/log";
import { userErrorText } from "../ipc/requestError";
import type { Mark } from "../moments/marks";
import type { InfobaseChoice } from "../series/infobases";
import { rangeLabel, type Period, type ReportDocument } from "./document";
import { saveReport, type CompareEvent, type CompareMode, type ReportRequest } from "./ops";
import { Button } from "../widgets/Button";
import { infobaseName } from "./saved";
import type { Selection } from "./selection";

const same = (a: Period | null | undefined, b: Period | null | undefined) => (!a && !b) || (!!a && !!b && a.from === b.from && a.to === b.to);

// The comparison mode goes with the save only when the selection still asks
// for the periods the shown report covers.
function modeFor(report: ReportDocument, selection: Selection, request: ReportRequest | null, events: readonly Mark[]) {
  const h = report.header;
  if (!request || !same(request.period, h.period) || !same(request.compare, h.compare?.period ?? null)) return { mode: null, event: null };
  if (selection.mode === "baseline") return { mode: "baseline" as CompareMode, event: null };
  if (selection.mode === "period") return { mode: selection.compare === "previous" ? ("previous" as CompareMode) : null, event: null };
  const ev = events.find((e) => e.ts === selection.eventTs);
  const event: CompareEvent | null = ev ? { kind: ev.kind, ts: ev.ts, title: ev.title } : null;
  return { mode: "event" as CompareMode, event };
}

type Outcome = { kind: "saved" | "refused" | "failed"; text: string } | null;

export function SaveBox({
  report,
  disabled,
  selection,
  request,
  events,
  lineLabel,
  choice,
  onSaved,
}: {
  report: ReportDocument | null;
  disabled: boolean;
  selection: Selection;
  request: ReportRequest | null;
  events: readonly Mark[];
  lineLabel: string;
  choice: readonly InfobaseChoice[];
  onSaved: () => void;
}) {
  const [form, setForm] = useState(false);
  const [name, setName] = useState("");
  const [saving, setSaving] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const opener = useRef<HTMLButtonElement>(null);
  // The form goes away under the focus: it goes back to the button that opened it.
  const closeForm = () => {
    opener.current?.focus();
    setForm(false);
  };
  const hint = report ? `${lineLabel} ${rangeLabel(report.header.period, report.day_utc_offset_s)}, ${infobaseName(report.header.infobase, choice)}` : "";

  const save = async () => {
    if (!report) return;
    const started = Date.now();
    const { mode, event } = modeFor(report, selection, request, events);
    setSaving(true);
    closeForm();
    try {
      const answer = await saveReport({
        infobase: report.header.infobase,
        period: report.header.period,
        compare: report.header.compare?.period ?? null,
        compare_mode: mode,
        compare_event: event,
        name: name.trim(),
      });
      if (answer.saved) {
        log.info("reports.saved.saved", { id: answer.saved.id, duration_ms: Date.now() - started });
        setOutcome({ kind: "saved", text: `Отчёт сохранён: «${answer.saved.name}».` });
        onSaved();
      } else {
        log.warn("reports.saved.save_refused", { code: answer.refusal.code });
        setOutcome({ kind: "refused", text: answer.refusal.text || "Исполнитель отказал в сохранении." });
      }
    } catch (err) {
      log.warn("reports.saved.save_failed", { error: errText(err), duration_ms: Date.now() - started });
      setOutcome({ kind: "failed", text: `Не удалось сохранить отчёт: ${userErrorText(err)}` });
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="save-box">
      <Button
        ref={opener}
        variant="ghost"
        size="sm"
        disabled={disabled}
        inactive={saving}
        onClick={() => {
          setOutcome(null);
          setName(hint);
          setForm(true);
        }}
      >
        {saving ? "Сохраняю отчёт…" : "Сохранить отчёт"}
      </Button>
      {form && (
        <form
          aria-label="Сохранение отчёта"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <label>
            Имя отчёта <input value={name} maxLength={200} placeholder={hint} onChange={(e) => setName(e.target.value)} />
          </label>
          <button type="submit" className="btn btn-primary btn-sm" disabled={name.trim() === ""}>
            Сохранить
          </button>
          <button type="button" className="btn btn-ghost btn-sm" onClick={closeForm}>
            Отмена
          </button>
        </form>
      )}
      {outcome &&
        (outcome.kind === "saved" ? (
          <span role="status">{outcome.text}</span>
        ) : (
          <span role="alert" className="alert alert-danger">
            {outcome.text}
          </span>
        ))}
    </div>
  );
}
