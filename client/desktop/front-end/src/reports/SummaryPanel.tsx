import { useEffect, useRef, useState } from "react";
import { errText, log } from "../ipc/log";
import { askOnce } from "../oneshot/ask";
import { Button } from "../widgets/Button";
import { rangeLabel, type ReportDocument } from "./document";
import { getSummary, saveSummary, type CompareMode, type Conclusion } from "./ops";
import { failedText, readAnswer, summaryDays, summaryRequestText } from "./summary";

type Shown = { conclusion: Conclusion; stored: boolean };

const two = (n: number) => String(n).padStart(2, "0");
function stamp(iso: string): string | null {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return null;
  return `${two(d.getDate())}.${two(d.getMonth() + 1)} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function conclusionLine(c: { created_at: string; period: { from: number; to: number } }, offset: number | null): string {
  const s = stamp(c.created_at);
  return s ? `Вывод от ${s} за ${rangeLabel(c.period, offset)}` : `Вывод за ${rangeLabel(c.period, offset)}`;
}

// Writes the conclusion of a report and stores it; a failed store still shows it.
export async function writeConclusion(doc: ReportDocument, mode: CompareMode | null, ask = askOnce): Promise<Shown> {
  const days = summaryDays(doc.header.period, doc.day_utc_offset_s);
  const answer = await ask("report_summary", summaryRequestText(doc, mode, days));
  const written = readAnswer(answer.result);
  const body = { infobase: doc.header.infobase, period_days: days, period: doc.header.period, ...written, skill_version: answer.skillVersion };
  try {
    return { conclusion: await saveSummary(body), stored: true };
  } catch (err) {
    log.warn("reports.summary.save_failed", { error: errText(err) });
    return { conclusion: { ...body, created_at: new Date().toISOString() }, stored: false };
  }
}

export type PrintRequest = { id: number; doc: ReportDocument };

export function SummaryPanel({
  doc,
  mode,
  live,
  onOpenSources,
  print,
  onPrint,
  readiness,
}: {
  readiness: string;
  doc: ReportDocument;
  mode: CompareMode | null;
  live: boolean;
  onOpenSources?: () => void;
  print: PrintRequest | null;
  onPrint: (failedText: string | null) => void;
}) {
  const offset = doc.day_utc_offset_s;
  const days = summaryDays(doc.header.period, offset);
  const key = `${doc.header.infobase}:${days}`;
  const [shown, setShown] = useState<Shown | null>(null);
  const [read, setRead] = useState(false);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const keyRef = useRef(key);
  keyRef.current = key;
  const printed = useRef<number | null>(null);

  useEffect(() => {
    setShown(null);
    setError(null);
    setRead(false);
    getSummary(doc.header.infobase, days).then(
      (c) => keyRef.current === key && (setShown(c && { conclusion: c, stored: true }), setRead(true)),
      (err) => {
        log.warn("reports.summary.load_failed", { error: errText(err), period_days: days });
        if (keyRef.current === key) setRead(true);
      },
    );
  }, [key]); // eslint-disable-line react-hooks/exhaustive-deps

  const generate = async (): Promise<boolean> => {
    if (running) return false;
    const started = Date.now();
    setRunning(true);
    setError(null);
    log.info("reports.summary.start", { all_infobases: doc.header.infobase === "all", period_days: days });
    let result: Shown;
    try {
      result = await writeConclusion(doc, mode);
    } catch (err) {
      log.warn("reports.summary.failed", { error: errText(err) });
      if (keyRef.current === key) setError(failedText(errText(err)));
      setRunning(false);
      return false;
    }
    // A fault of the page itself while the written conclusion is taken in.
    try {
      if (keyRef.current !== key) return false;
      log.info("reports.summary.done", { duration_ms: Date.now() - started, persisted: result.stored });
      setShown(result);
      return true;
    } catch (err) {
      log.error("reports.summary.handler_failed", { error: errText(err) });
      setError("Не удалось сформировать вывод. Попробуйте ещё раз.");
      return false;
    } finally {
      setRunning(false);
    }
  };

  // A print of this report shows a conclusion of its own days first.
  useEffect(() => {
    if (!print || print.doc !== doc || !read || running || printed.current === print.id) return;
    printed.current = print.id;
    const c = shown?.conclusion;
    const sameDays = c && rangeLabel(c.period, offset) === rangeLabel(doc.header.period, offset);
    if (sameDays) onPrint(null);
    else generate().then((ok) => onPrint(ok ? null : "Итог словами сейчас недоступен."));
  }, [print, read, running]); // eslint-disable-line react-hooks/exhaustive-deps

  return (
    <section className="report-summary" aria-label="Итог">
      <h3>Итог</h3>
      <p>{shown?.conclusion.summary ?? "Вывод не сформирован."}</p>
      {shown?.conclusion.paragraphs.map((p, i) => (
        <p key={i} className="summary-paragraph">
          {p}
        </p>
      ))}
      {shown && <p className="muted">{conclusionLine(shown.conclusion, offset)}</p>}
      {shown && !shown.stored && <p className="muted summary-not-stored">Вывод не сохранился на этом компьютере: после перезапуска его не будет.</p>}
      {error && !running && (
        <p role="alert" className="alert alert-danger">
          {error}
        </p>
      )}
      {live && (
        <div className="summary-actions">
          <Button size="sm" inactive={running} onClick={() => void generate()}>
            {running ? "Формирую вывод…" : shown ? "Сформировать заново" : "Сформировать вывод"}
          </Button>
          <span className="muted">Вывод пишет помощник по выжимке отчёта — туда же, куда уходит вопрос в чате.</span>
        </div>
      )}
      <p className="muted summary-note">Цифры ниже посчитаны на этом компьютере и никуда не отправлялись.</p>
      <p className="readiness">{readiness}</p>
      {live && onOpenSources && (
        <button type="button" className="link-like" onClick={onOpenSources}>
          Что нужно для полного отчёта
        </button>
      )}
    </section>
  );
}
