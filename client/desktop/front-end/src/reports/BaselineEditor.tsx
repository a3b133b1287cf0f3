import { useEffect, useRef, useState } from "react";
import { errText, log } from "../ipc/log";
import { Button } from "../widgets/Button";
import type { Period } from "./document";
import { setReportBaseline } from "./ops";
import { draftBaseline, localDate } from "./saved";

// The "good" period a report of one infobase compares with; the whole
// server's lives only until the window closes.
export function BaselineEditor({
  infobase,
  baseline,
  now,
  onChange,
}: {
  infobase: string;
  baseline: Period | null;
  now: number;
  onChange: (next: Period | null) => void;
}) {
  const [start, setStart] = useState(baseline ? localDate(baseline.from) : "");
  const [end, setEnd] = useState(baseline ? localDate(baseline.to - 1) : "");
  const [note, setNote] = useState<{ infobase: string; text: string } | null>(null);
  const latest = useRef(0);
  const compare = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    setStart(baseline ? localDate(baseline.from) : "");
    setEnd(baseline ? localDate(baseline.to - 1) : "");
  }, [infobase]); // eslint-disable-line react-hooks/exhaustive-deps

  const draft = draftBaseline(start, end, now);
  const same = draft && baseline && draft.from === baseline.from && draft.to === baseline.to;

  const choose = async (next: Period | null) => {
    onChange(next);
    setNote(null);
    if (infobase === "all") return;
    const n = ++latest.current;
    const started = Date.now();
    try {
      const answer = await setReportBaseline(infobase, next);
      if (n !== latest.current || answer.updated) return;
      log.warn("reports.baseline.refused", { code: answer.code, forget: next === null });
      setNote({ infobase, text: `Точка не запомнилась: ${answer.detail ?? "исполнитель отказал"}` });
    } catch (err) {
      log.warn("reports.baseline.failed", { error: errText(err), forget: next === null, duration_ms: Date.now() - started });
      if (n === latest.current) setNote({ infobase, text: "Точка не запомнилась: нет связи с исполнителем" });
    }
  };

  const noteText =
    start !== "" && end !== "" && !draft
      ? "Такого периода нет: даты наизнанку или ещё не наступили."
      : note?.infobase === infobase
        ? note.text
        : infobase === "all"
          ? "Для вида «Все базы» точка не запоминается — только до закрытия программы."
          : !baseline
            ? "Выберите «хороший» период — отчёт сравнится с ним."
            : null;

  return (
    <div role="group" aria-label="Точка отсчёта" className="baseline-editor">
      <label>
        Точка отсчёта с <input type="date" value={start} onChange={(e) => setStart(e.target.value)} />
      </label>
      <label>
        по <input type="date" aria-label="Точка отсчёта по" value={end} onChange={(e) => setEnd(e.target.value)} />
      </label>
      {/* Chosen, the period is the same as the draft: «Сравнить» stays in reach, marked. */}
      <Button ref={compare} variant="ghost" size="sm" disabled={!draft} inactive={!!same} onClick={() => void choose(draft)}>
        Сравнить
      </Button>
      {baseline && (
        <Button
          variant="ghost"
          size="sm"
          onClick={() => {
            // «Забыть» goes away with the point it forgets.
            compare.current?.focus();
            void choose(null);
          }}
        >
          Забыть
        </Button>
      )}
      {noteText && <p className="muted">{noteText}</p>}
    </div>
  );
}
