import { useEffect, useMemo, useRef, useState } from "react";
import { errText, log } from "../ipc/log";
import { profileGet } from "../ipc/ops";
import { userErrorText } from "../ipc/requestError";
import type { Moment } from "../metrics/ops";
import { changeMarks } from "../moments/marks";
import { useMarkMoments } from "../moments/useMarks";
import { infobaseChoice, wholeServer } from "../series/infobases";
import { InfobaseSelect } from "../series/InfobaseSelect";
import { liveLoader, savedLoader } from "../series/loader";
import { SeriesSourceProvider } from "../series/SeriesContext";
import { BaselineEditor } from "./BaselineEditor";
import { BlocksList } from "./BlocksList";
import { DetailTableView } from "./DetailTableView";
import { rangeLabel, reportSourceLabel, type ReportDocument } from "./document";
import { buildReport, getReport, type OpenedReport, type SavedInfo } from "./ops";
import { prefetch, printReport, reportRefs } from "./print";
import { comparisonText, readBaselines, savedStamp } from "./saved";
import { SaveBox } from "./SaveBox";
import { SavedMenu } from "./SavedMenu";
import {
  answersRequest,
  baselineKey,
  compareLabel,
  compareModeOf,
  defaultSelection,
  eventWindows,
  headerLine,
  modeLabels,
  periodDays,
  periodLabels,
  periodLine,
  periodRange,
  previousRange,
  readinessLine,
  requestOf,
  windowLabel,
  type Mode,
  type Selection,
} from "./selection";
import { SummaryPanel, conclusionLine, type PrintRequest } from "./SummaryPanel";

const nowSeconds = () => Math.floor(Date.now() / 1000);
const ninetyDays = 90 * 86_400;

type Props = { visible: boolean; onOpenSources: (focus?: string | null) => void };

export function ReportsScreen({ visible, onOpenSources }: Props) {
  const [selection, setSelectionState] = useState<Selection>(defaultSelection);
  const [now, setNow] = useState(nowSeconds);
  const [offset, setOffset] = useState<number | null>(null);
  const [extra, setExtra] = useState<unknown>(null);
  const [baselines, setBaselines] = useState<Map<string, { from: number; to: number }>>(new Map());
  const baselinesTouched = useRef(false);
  const [report, setReport] = useState<ReportDocument | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [pinned, setPinned] = useState<OpenedReport | null>(null);
  const [opening, setOpening] = useState<string | null>(null);
  const [savedRefresh, setSavedRefresh] = useState(0);
  const [version, setVersion] = useState<"page" | "full">("page");
  const [full, setFull] = useState<{ doc: ReportDocument; series: Map<string, import("../charts/series").SeriesRecord> } | null>(null);
  const [print, setPrint] = useState<PrintRequest | null>(null);
  const printNumber = useRef(0);
  const hiddenAt = useRef<number | null>(null);

  const setSelection = (change: Partial<Selection>) => {
    setSelectionState((s) => ({ ...s, ...change }));
    setNow(nowSeconds());
  };

  // "Now" is renewed on becoming visible after five minutes or more.
  useEffect(() => {
    if (!visible) {
      hiddenAt.current = nowSeconds();
      setPrint(null);
      setFull(null);
    } else if (hiddenAt.current !== null && nowSeconds() - hiddenAt.current >= 300) setNow(nowSeconds());
  }, [visible]);

  useEffect(() => {
    profileGet().then(
      (answer) => {
        const e = (answer as { profile?: { extra?: unknown } })?.profile?.extra ?? null;
        setExtra(e);
        if (!baselinesTouched.current) setBaselines(readBaselines(e));
      },
      (err) => {
        log.warn("reports.bases.failed", { error: errText(err) });
        log.warn("reports.baselines.failed", { error: errText(err) });
      },
    );
  }, []);
  const choice = useMemo(() => infobaseChoice(extra, true), [extra]);

  const req = useMemo(() => requestOf(selection, now, offset, baselines), [selection, now, offset, baselines]);
  const builtMode = useRef(compareModeOf(selection));
  const reqKey = req ? JSON.stringify(req) : "";
  const buildNumber = useRef(0);
  useEffect(() => {
    if (!req) return;
    const n = ++buildNumber.current;
    const started = Date.now();
    const mode = compareModeOf(selection);
    setLoading(true);
    buildReport(req).then(
      (doc) => {
        if (n !== buildNumber.current) return;
        setLoading(false);
        if (!answersRequest(req, doc)) {
          log.warn("reports.build.mismatch", { all_infobases: req.infobase === "all" });
          setReport(null);
          setError("Не удалось построить отчёт: ответ не на этот запрос");
          return;
        }
        builtMode.current = mode;
        setError(null);
        setReport(doc);
        setOffset(doc.day_utc_offset_s);
      },
      (err) => {
        if (n !== buildNumber.current) return;
        log.warn("reports.build.failed", { all_infobases: req.infobase === "all", error: errText(err), duration_ms: Date.now() - started });
        setLoading(false);
        setReport(null);
        setError(`Не удалось построить отчёт: ${userErrorText(err)}`);
      },
    );
  }, [reqKey]); // eslint-disable-line react-hooks/exhaustive-deps

  // Events to compare around: change marks of the last 90 days.
  const eventPeriod = selection.mode === "event" && !pinned ? { from: now - ninetyDays, to: now } : null;
  const eventMoments = useMarkMoments(eventPeriod);
  const chosen = choice.find((c) => c.id === selection.infobase && c.id !== wholeServer.id) ?? null;
  const localOffset = -new Date(now * 1000).getTimezoneOffset() * 60;
  const events = useMemo(
    () => (eventPeriod ? changeMarks(eventMoments.moments, eventPeriod, chosen, localOffset, offset ?? localOffset).reverse() : []),
    [eventMoments.moments, eventPeriod?.from, chosen, localOffset, offset], // eslint-disable-line react-hooks/exhaustive-deps
  );
  useEffect(() => {
    if (selection.mode !== "event") return;
    const ts = events.some((e) => e.ts === selection.eventTs) ? selection.eventTs : (events[0]?.ts ?? null);
    if (ts !== selection.eventTs) setSelectionState((s) => ({ ...s, eventTs: ts }));
  }, [events, selection.mode, selection.eventTs]);

  const shown = pinned?.report ?? report;
  const marksPeriod = shown && !pinned ? shown.header.period : null;
  const liveMarks = useMarkMoments(marksPeriod);
  const marks = useMemo(() => {
    if (!shown) return [];
    const moments = pinned ? ((pinned.change_marks ?? []) as Moment[]) : liveMarks.moments;
    const ib = shown.header.infobase === "all" ? null : (choice.find((c) => c.id === shown.header.infobase) ?? null);
    return changeMarks(moments, shown.header.period, ib, shown.day_utc_offset_s);
  }, [shown, pinned, liveMarks.moments, choice]);

  const loader = useMemo(() => (pinned ? savedLoader(pinned.chart_points ?? []) : liveLoader()), [pinned]);

  // The later open wins: the answer of an earlier one is dropped.
  const openNumber = useRef(0);
  const open = async (info: SavedInfo) => {
    const n = ++openNumber.current;
    setOpening("Открываю сохранённый отчёт…");
    const started = Date.now();
    try {
      const got = await getReport(info.id);
      if (n !== openNumber.current) return;
      if (!got) {
        log.warn("reports.saved.gone", { id: info.id });
        setOpening("Этого отчёта уже нет — список обновлён.");
        setSavedRefresh((n) => n + 1);
        return;
      }
      log.info("reports.saved.opened", { id: info.id, duration_ms: Date.now() - started });
      setOpening(null);
      setPinned(got);
    } catch (err) {
      if (n !== openNumber.current) return;
      log.warn("reports.saved.open_failed", { error: errText(err) });
      setOpening(`Не удалось открыть сохранённый отчёт: ${userErrorText(err)}`);
    }
  };

  const startPrint = async () => {
    if (!shown) return;
    const id = ++printNumber.current;
    if (version === "page") {
      setFull(null);
      if (pinned) printReport(() => {});
      else setPrint({ id, doc: shown });
      return;
    }
    const started = Date.now();
    const refs = reportRefs(shown);
    const series = await prefetch(refs, loader);
    log.info("reports.print.full_prepared", { series: series.size, missing: refs.length - series.size, duration_ms: Date.now() - started });
    if (printNumber.current !== id || (pinned?.report ?? report) !== shown) return;
    setFull({ doc: shown, series });
    if (pinned) requestAnimationFrame(() => printReport(() => setFull(null)));
    else setPrint({ id, doc: shown });
  };

  const afterSummary = (unavailable: string | null) => {
    setSummaryUnavailable(unavailable);
    requestAnimationFrame(() => printReport(() => (setFull(null), setSummaryUnavailable(null), setPrint(null))));
  };
  const [summaryUnavailable, setSummaryUnavailable] = useState<string | null>(null);

  const days = periodDays[selection.period];
  const lineLabel = selection.mode === "period" ? periodLabels[selection.period] : modeLabels[selection.mode];
  const infobaseForHeader = pinned ? pinned.info.infobase : selection.infobase;
  const fullShown = full !== null && full.doc === shown;
  const baseline = baselines.get(baselineKey(selection.infobase)) ?? null;

  return (
    <section className={`panel section-panel reports${fullShown ? " report-full" : " report-page"}`} aria-labelledby="reports-heading">
      <h2 id="reports-heading">Отчёты</h2>
      <p className="report-header-line">{headerLine(infobaseForHeader, shown, choice)}</p>
      {pinned ? (
        <p className="report-period-line">
          Период: {rangeLabel(pinned.info.period, pinned.report.day_utc_offset_s)}
          {comparisonText(pinned.info, pinned.report.day_utc_offset_s) && ` · сравнение ${comparisonText(pinned.info, pinned.report.day_utc_offset_s)}`}
        </p>
      ) : (
        (shown || req) && (
          <p className="report-period-line">
            {periodLine(lineLabel, shown?.header.period ?? req!.period, shown ? (shown.header.compare?.period ?? null) : (req?.compare ?? null), offset)}
          </p>
        )
      )}
      {shown?.header.compare?.users_note && <p className="muted">{shown.header.compare.users_note}</p>}

      <div className="report-controls">
        {!pinned && (
          <>
            <InfobaseSelect choice={choice} value={selection.infobase} onChange={(infobase) => setSelection({ infobase })} />
            <label>
              Сравнение{" "}
              <select aria-label="Режим сравнения" value={selection.mode} onChange={(e) => setSelection({ mode: e.target.value as Mode })}>
                {(Object.keys(modeLabels) as Mode[]).map((m) => (
                  <option key={m} value={m}>
                    {modeLabels[m]}
                  </option>
                ))}
              </select>
            </label>
            {selection.mode !== "event" && (
              <div role="group" aria-label="Период" className="segmented">
                {(["week", "month"] as const).map((p) => (
                  <button key={p} type="button" aria-pressed={selection.period === p} onClick={() => setSelection({ period: p })}>
                    {periodLabels[p]}
                  </button>
                ))}
              </div>
            )}
            {selection.mode !== "event" && <span className="muted">{rangeLabel(periodRange(days, now, offset), offset)}</span>}
            {selection.mode === "period" && (
              <>
                <label>
                  Сравнить с{" "}
                  <select value={selection.compare} onChange={(e) => setSelection({ compare: e.target.value as Selection["compare"] })}>
                    <option value="previous">{compareLabel(selection.period)}</option>
                    <option value="none">Не сравнивать</option>
                  </select>
                </label>
                {selection.compare === "previous" && (
                  <span className="muted">{rangeLabel(previousRange(periodRange(days, now, offset), days, offset), offset)}</span>
                )}
                {baseline && (
                  <button type="button" className="btn btn-ghost btn-sm" onClick={() => setSelection({ mode: "baseline" })}>
                    Сравнить с точкой отсчёта {rangeLabel(baseline, null)}
                  </button>
                )}
              </>
            )}
            {selection.mode === "event" &&
              (events.length > 0 ? (
                <>
                  <label>
                    Событие{" "}
                    <select value={selection.eventTs ?? ""} onChange={(e) => setSelection({ eventTs: Number(e.target.value) })}>
                      {events.map((ev) => (
                        <option key={ev.ts} value={ev.ts}>
                          {ev.lines.join("; ")}
                        </option>
                      ))}
                    </select>
                  </label>
                  <label>
                    Окно{" "}
                    <select value={selection.eventWindow} onChange={(e) => setSelection({ eventWindow: Number(e.target.value) as Selection["eventWindow"] })}>
                      {eventWindows.map((w) => (
                        <option key={w} value={w}>
                          {windowLabel(w)}
                        </option>
                      ))}
                    </select>
                  </label>
                  {req?.compare && (
                    <span className="muted">
                      до {rangeLabel(req.compare, null)} · после {rangeLabel(req.period, null)}
                    </span>
                  )}
                </>
              ) : (
                <span className="muted">
                  {eventMoments.status === "loading"
                    ? "Читаю отметки изменений…"
                    : eventMoments.status === "failed"
                      ? "Не удалось прочитать отметки изменений — выбрать событие не из чего."
                      : "За последние 90 дней отметок изменений нет — сравнивать не с чем."}
                </span>
              ))}
            {selection.mode === "baseline" && (
              <BaselineEditor
                infobase={selection.infobase}
                baseline={baseline}
                now={now}
                onChange={(next) => {
                  baselinesTouched.current = true;
                  setBaselines((b) => {
                    const m = new Map(b);
                    if (next) m.set(baselineKey(selection.infobase), next);
                    else m.delete(baselineKey(selection.infobase));
                    return m;
                  });
                  setNow(nowSeconds());
                }}
              />
            )}
            <SaveBox
              report={report}
              disabled={!report || loading || error !== null}
              selection={selection}
              request={req}
              events={events}
              lineLabel={lineLabel}
              choice={choice}
              onSaved={() => setSavedRefresh((n) => n + 1)}
            />
          </>
        )}
        <SavedMenu choice={choice} offset={offset} onOpen={open} refresh={savedRefresh} />
        <select aria-label="Вид PDF" value={version} onChange={(e) => setVersion(e.target.value as "page" | "full")}>
          <option value="page">Одна страница</option>
          <option value="full">Полный</option>
        </select>
        <button type="button" className="btn btn-ghost btn-sm" disabled={!shown || (!pinned && (loading || error !== null))} onClick={() => void startPrint()}>
          PDF
        </button>
      </div>
      {opening && <p className="muted report-status">{opening}</p>}

      {pinned && (
        <div className="saved-banner" role="status">
          <strong>
            {savedStamp(pinned.info.saved_at)
              ? `Сохранённый отчёт от ${savedStamp(pinned.info.saved_at)!.slice(0, 5)} — цифры закреплены`
              : "Сохранённый отчёт — цифры закреплены"}
          </strong>{" "}
          «{pinned.info.name}»
          {comparisonText(pinned.info, pinned.report.day_utc_offset_s) && ` · Сравнение ${comparisonText(pinned.info, pinned.report.day_utc_offset_s)}`}
          {pinned.chart_points === null && <span className="muted"> Графики в этом отчёте не сохранены.</span>}{" "}
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => setPinned(null)}>
            Вернуться к живому отчёту
          </button>
        </div>
      )}

      {loading && !pinned && <p className="muted report-status">Собираю отчёт…</p>}
      {error && !pinned && (
        <p role="alert" className="alert alert-danger">
          {error}
        </p>
      )}
      {shown && (
        <SeriesSourceProvider loader={loader} prefetched={fullShown ? full!.series : undefined}>
          {pinned ? (
            <section className="report-summary" aria-label="Итог">
              <h3>Итог</h3>
              {pinned.conclusion ? (
                <>
                  <p>{pinned.conclusion.summary}</p>
                  {pinned.conclusion.paragraphs.map((p, i) => (
                    <p key={i} className="summary-paragraph">
                      {p}
                    </p>
                  ))}
                  <p className="muted">{conclusionLine({ created_at: pinned.conclusion.created_at, period: pinned.info.period }, shown.day_utc_offset_s)}</p>
                </>
              ) : (
                <p className="muted">Вывод к этому отчёту не сохранён.</p>
              )}
              <p className="readiness">{readinessLine(shown.readiness)}</p>
            </section>
          ) : summaryUnavailable ? (
            <section className="report-summary" aria-label="Итог">
              <h3>Итог</h3>
              <p>{summaryUnavailable}</p>
            </section>
          ) : (
            <SummaryPanel
              doc={shown}
              mode={builtMode.current}
              live
              readiness={readinessLine(shown.readiness)}
              onOpenSources={() => onOpenSources(null)}
              print={visible ? print : null}
              onPrint={afterSummary}
            />
          )}
          <Passport doc={shown} full={fullShown} />
          {shown.infobases_view && (
            <section className="report-infobases" aria-label="Базы">
              <h3>Базы</h3>
              <DetailTableView table={shown.infobases_view.summary} live={!pinned} full={fullShown} />
              {shown.infobases_view.share_by_hour && (
                <details open={fullShown}>
                  <summary>По часам суток</summary>
                  <DetailTableView table={shown.infobases_view.share_by_hour} live={!pinned} full={fullShown} />
                </details>
              )}
              <p className="muted">Блоки ниже — все базы вместе. «Остальное» в доле сеансов — базы, не вошедшие в отчёт, и служебные сеансы.</p>
            </section>
          )}
          <p className="print-only marks-summary">Отметки изменений за период: {marks.reduce((n, m) => n + m.lines.length, 0) || "нет"}</p>
          <ul className="print-only marks-lines">
            {marks.flatMap((m) => m.lines).map((l, i) => (
              <li key={i}>{l}</li>
            ))}
          </ul>
          <BlocksList
            report={shown}
            marks={marks}
            full={fullShown}
            links={{
              live: !pinned,
              infobaseName: shown.header.infobase === "all" ? null : (shown.header.infobases.find((b) => b.id === shown.header.infobase)?.name ?? shown.header.infobase),
              openSources: pinned ? undefined : (focus) => onOpenSources(focus),
            }}
          />
          {fullShown && <Comparison doc={shown} mode={pinned ? pinned.info.compare_mode : builtMode.current} event={pinned?.info.compare_event?.title ?? null} />}
          {fullShown && <Glossary />}
        </SeriesSourceProvider>
      )}
    </section>
  );
}

function Passport({ doc, full }: { doc: ReportDocument; full: boolean }) {
  const p = doc.passport;
  const summary = p?.summary.trim() ?? "";
  const warnings = p?.warnings ?? [];
  return (
    <section className="report-passport" aria-label="Паспорт сервера">
      <h3>Паспорт сервера</h3>
      {summary ? <p>{summary}</p> : <p className="muted">ещё не собран</p>}
      {warnings.length > 0 && (
        <span
          className="badge badge-warning"
          aria-label={`Предупреждения: ${warnings.length}`}
          title={warnings.map((w) => `${w.text} (источник: ${reportSourceLabel(w.source)})`).join("\n")}
        >
          ⚠ {warnings.length}
        </span>
      )}
      {full && p && (
        <ul>
          {p.facts.map((f, i) => (
            <li key={`f${i}`}>
              {f.label}: {f.text}
            </li>
          ))}
          {warnings.map((w) => (
            <li key={w.id}>
              ⚠ {w.text} (источник: {reportSourceLabel(w.source)})
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function Comparison({ doc, mode, event }: { doc: ReportDocument; mode: string | null; event: string | null }) {
  const c = doc.header.compare;
  const offset = doc.day_utc_offset_s;
  if (!c) return <section aria-label="Сравнение"><h3>Сравнение</h3><p>Без сравнения.</p></section>;
  const period = rangeLabel(doc.header.period, offset);
  const compare = rangeLabel(c.period, offset);
  const known = (n: number | null) => (typeof n === "number" ? String(n) : "не известно");
  const label = mode === "event" || mode === "baseline" ? modeLabels[mode] : mode === "previous" ? modeLabels.period : null;
  return (
    <section aria-label="Сравнение">
      <h3>Сравнение</h3>
      {label && <p>Режим: {label}</p>}
      {mode === "event" && event && <p>Событие: {event}</p>}
      <p>
        {mode === "event"
          ? `После события: ${period} · до события: ${compare}`
          : mode === "baseline"
            ? `Период отчёта: ${period} · точка отсчёта ${compare}`
            : `Период отчёта: ${period} · сравнение с ${compare}`}
      </p>
      {(c.active_users !== null || c.compare_active_users !== null) && (
        <p>
          Больше всего людей одновременно: {known(c.active_users)} в периоде отчёта, {known(c.compare_active_users)} в периоде сравнения
        </p>
      )}
      {c.users_note && <p>{c.users_note}</p>}
    </section>
  );
}

const glossary: [string, string][] = [
  ["APDEX", "оценка от 0 до 1: доля операций, уложившихся в целевое время. Целевое время — из БСП, значение по умолчанию для вида операции или обычное время операции на этом сервере."],
  ["«обычно»", "медиана: половина операций быстрее этого времени, половина — медленнее."],
  ["«почти всегда»", "95-й процентиль: 95 % операций быстрее этого времени."],
  [
    "«разброс»",
    "насколько величина колеблется от недели к неделе. Изменение показывается, только если оно больше обычного разброса, иначе — «≈ как было». Картинка «разброс времени» в строке таблицы — сколько выполнений заняло сколько времени.",
  ],
];

function Glossary() {
  return (
    <section aria-label="Термины">
      <h3>Термины</h3>
      <dl>
        {glossary.map(([term, text]) => (
          <div key={term}>
            <dt>{term}</dt>
            <dd>— {text}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}
