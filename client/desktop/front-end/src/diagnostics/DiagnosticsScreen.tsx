import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { HeatMap } from "../charts/HeatMap";
import { Sparkline } from "../charts/Charts";
import { presets } from "../charts/model";
import type { SeriesRecord } from "../charts/series";
import { errText, log } from "../ipc/log";
import { metricsMoments, type Moment, type SeriesInfo } from "../metrics/ops";
import { changeMarks } from "../moments/marks";
import { MomentsTable } from "../moments/MomentsTable";
import { momentRows } from "../moments/rows";
import type { LevelFilter } from "../moments/levels";
import { useMarkMoments } from "../moments/useMarks";
import { recording } from "../recording/store";
import { chartPickSubject, investigationQuestion, useHandovers, type DiagnosticsFocus } from "../series/handover";
import { choiceByLabel, infobaseChoice, infobaseLabelOfKey, offServerInfobases, seriesLabel, wholeServer } from "../series/infobases";
import { InfobaseSelect } from "../series/InfobaseSelect";
import { plural } from "../text/plural";
import { Button } from "../widgets/Button";
import { useFocusHandover } from "../widgets/focusHandover";
import { groupSeries, groups, keyMatches, mainCharts, perCorePattern, type GroupId } from "./catalogue";
import { breakdownLines, dbHourKeys, dbMonthKeys, infobaseDbSentences, sessionsSentence } from "./dbSentences";
import { normFor } from "./norms";
import { customOfFocus, periodOf, periods, type PeriodId } from "./period";
import { SeriesCell, WaitStacks, type Pick } from "./SeriesCell";
import { SourcesPanel } from "./SourcesPanel";
import { tileViews } from "./tiles";
import { useResetOnChoice } from "./freshChoice";
import { useDiagnostics } from "./useDiagnostics";

const seriesWords = ["ряд", "ряда", "рядов"] as const;
const countText = (n: number) => (n === 0 ? "нет рядов" : `${n} ${plural(n, seriesWords)}`);

type Props = {
  focus: DiagnosticsFocus | null;
  onOpenSettings: (tab: "sources" | "access") => void;
};

// How often a period that ends now is read again while the screen is shown.
const followEveryMs = 60_000;
const nowSeconds = () => Math.floor(Date.now() / 1000);

export function DiagnosticsScreen({ focus, onOpenSettings }: Props) {
  const [clock, setClock] = useState(() => ({ now: nowSeconds(), ticks: 0 }));
  const now = clock.now;
  const [periodId, setPeriodId] = useState<PeriodId>(focus ? "custom" : "day");
  const [offset, setOffset] = useState<number | null>(null);
  const [custom, setCustom] = useState(() => (focus ? customOfFocus(focus, null) : { start: "", end: "" }));
  const datesTouched = useRef(false);
  const [reload, setReload] = useState(0);
  const [chosenId, setChosenId] = useState(wholeServer.id);
  const [level, setLevel] = useState<LevelFilter>("all");
  const [open, setOpen] = useState<Set<GroupId>>(new Set());
  const [breakdownOpen, setBreakdownOpen] = useState(false);
  const { openInvestigation } = useHandovers();
  const handOver = useFocusHandover();
  const collector = useSyncExternalStore(recording.subscribe, recording.get).status;

  // A new focus replaces the dates; once the server's offset is known the
  // focus' days are counted in its wall time.
  useEffect(() => {
    if (!focus) return;
    datesTouched.current = false;
    setPeriodId("custom");
    setCustom(customOfFocus(focus, offset));
  }, [focus]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (focus && offset !== null && !datesTouched.current) setCustom(customOfFocus(focus, offset));
  }, [offset]); // eslint-disable-line react-hooks/exhaustive-deps

  const period = useMemo(() => periodOf(periodId, now, custom, offset), [periodId, now, custom, offset]);
  const { data, series, pending, load, showAll } = useDiagnostics(period, focus?.seriesId ?? null, reload, open, clock.ticks);

  // A period that ends now follows the clock; one in the past stays as read.
  const follows = period.to >= now;
  useEffect(() => {
    if (!follows) return;
    const timer = setInterval(() => setClock((c) => ({ now: nowSeconds(), ticks: c.ticks + 1 })), followEveryMs);
    return () => clearInterval(timer);
  }, [follows]);

  useEffect(() => {
    if (data.overview) setOffset(data.overview.day_utc_offset_s ?? 0);
  }, [data.overview]);

  const choice = useMemo(() => infobaseChoice(data.extra), [data.extra]);
  useEffect(() => {
    if (!data.loading && !choice.some((c) => c.id === chosenId)) setChosenId(wholeServer.id);
  }, [choice, chosenId, data.loading]);
  const chosen = chosenId === wholeServer.id ? null : (choice.find((c) => c.id === chosenId) ?? null);
  const dayOffset = offset ?? 0;
  const cores = Math.max(1, data.overview?.cores ?? 0);

  const markMoments = useMarkMoments(period);
  const marks = useMemo(() => changeMarks(markMoments.moments, period, chosen, dayOffset), [markMoments.moments, period, chosen, dayOffset]);

  const moments = useMoments(period, level, clock.ticks);
  const rows = useMemo(() => momentRows(moments.list, level, chosen, choice, dayOffset), [moments.list, level, chosen, choice, dayOffset]);

  const focusGroup = useMemo(() => {
    if (!focus || !data.catalogue) return null;
    return groups.find((g) => data.catalogue!.groups[g.id].some((s) => s.id === focus.seriesId))?.id ?? null;
  }, [focus, data.catalogue]);
  const openedFor = useRef<string | null>(null);
  useEffect(() => {
    if (!focus || !focusGroup) return;
    const key = `${focus.seriesId}:${focus.from}:${focus.to}`;
    if (openedFor.current === key) return;
    openedFor.current = key;
    toggleGroup(focusGroup, true);
  }, [focusGroup]); // eslint-disable-line react-hooks/exhaustive-deps
  // Once per focus: a reload by the clock leaves the scroll where the user put it.
  const scrolledTo = useRef<DiagnosticsFocus | null>(null);
  useEffect(() => {
    if (!focus || data.loading || scrolledTo.current === focus) return;
    const cell = document.getElementById(`series-${focus.seriesId}`);
    if (!cell || !series.has(focus.seriesId)) return;
    scrolledTo.current = focus;
    cell.scrollIntoView?.({ block: "center" });
  }, [focus, data.loading, series]);

  // Kept between renders, so that a chart whose own data did not change is
  // not drawn again when another series arrives.
  const pick: Pick = useCallback(
    (subject, key, ts) => {
      const ib = key ? choiceByLabel(infobaseLabelOfKey(key), choice) : null;
      openInvestigation({ question: investigationQuestion(ts, dayOffset, subject), infobaseId: ib?.id ?? null });
    },
    [choice, dayOffset, openInvestigation],
  );

  function toggleGroup(id: GroupId, force?: boolean) {
    const willOpen = force ?? !open.has(id);
    setOpen((o) => {
      const next = new Set(o);
      if (willOpen) next.add(id);
      else next.delete(id);
      return next;
    });
    if (!willOpen || !data.catalogue) return;
    const todo = groupSeries(data.catalogue, id).filter((s) => !series.has(s) && !pending.has(s) && !data.shown.has(s));
    load(todo).catch((err) => log.warn("Диагностика: точки блока не приехали", { group: id, err: errText(err) }));
  }

  // One infobase: its sessions series and its DBMS series.
  const listedKeys = useMemo(() => new Map(data.list.map((s) => [s.key, s])), [data.list]);
  const L = chosen ? seriesLabel(chosen.name) : null;
  const sessionsInfo = useMemo(
    () => (L && data.catalogue ? data.catalogue.groups.onec_procs.find((s) => infobaseLabelOfKey(s.key) === L) ?? null : null),
    [L, data.catalogue],
  );
  const breakdownRows = useMemo(
    () =>
      choice
        .filter((c) => c.id !== wholeServer.id)
        .map((c) => ({ name: c.name, L: seriesLabel(c.name) ?? "" }))
        .filter((r) => r.L !== "" && listedKeys.has(`db.base.${r.L}.active`) && listedKeys.has(`db.base.${r.L}.blocked`)),
    [choice, listedKeys],
  );
  useEffect(() => {
    if (data.loading || !data.catalogue) return;
    if (sessionsInfo) load([sessionsInfo.id]);
    const labels = L ? [L] : breakdownOpen ? breakdownRows.map((r) => r.L) : [];
    if (labels.length === 0 || !listedKeys.has("db.sessions")) return;
    const ids = (keys: string[]) => keys.flatMap((k) => (listedKeys.has(k) ? [listedKeys.get(k)!.id] : []));
    load(ids([...new Set(labels.flatMap(dbHourKeys))]), undefined, { from: now - 3600, to: now, step: 60 });
    load(ids([...new Set(labels.flatMap(dbMonthKeys))]), undefined, { from: now - 30 * 86_400, to: now, step: 3600 });
  }, [data.loading, data.catalogue, sessionsInfo, L, breakdownOpen, breakdownRows, listedKeys, load, now]);

  const byKeyAt = (key: string): SeriesRecord | null => {
    const info = listedKeys.get(key);
    if (!info) return null;
    const month = key.endsWith(".data_bytes") || key.endsWith(".log_bytes");
    return series.get(`${info.id}@${month ? 3600 : 60}`) ?? null;
  };

  // The processor's record with the band of its cores, made again only when
  // its own answer, the cores or their maximum change: another series
  // arriving leaves its chart model as it is.
  const maxSeries = useMemo(() => data.list.find((s) => s.key === "cpu.cores.max")?.id ?? null, [data.list]);
  const maxRecord = maxSeries === null ? null : (series.get(maxSeries) ?? null);
  const banded = useRef(new Map<string, { from: SeriesRecord | null; family: unknown; max: SeriesRecord | null; out: SeriesRecord | null }>());
  const cpuRecord = (s: SeriesInfo): SeriesRecord | null => {
    const from = series.get(s.id) ?? null;
    const kept = banded.current.get(s.id);
    if (kept && kept.from === from && kept.family === data.family && kept.max === maxRecord) return kept.out;
    const out = withCpuBand(from, data.family, maxRecord);
    banded.current.set(s.id, { from, family: data.family, max: maxRecord, out });
    return out;
  };

  // A main chart's series is asked for as soon as the list comes: until its
  // answer it is waited for, whether or not its request has left yet.
  const waiting = (id: string) => pending.has(id) || !series.has(id);

  if (data.error)
    return (
      <Shell>
        <div className="alert alert-danger" role="alert">
          <p>{data.error}</p>
          <Button size="sm" variant="ghost" onClick={() => setReload((n) => n + 1)}>
            Повторить
          </Button>
        </div>
      </Shell>
    );

  const tiles = tileViews(data.overview?.tiles ?? [], period.to - period.from, dayOffset, data.loading, period.to - 1);
  const catalogue = data.catalogue;
  const norm = (s: SeriesInfo) => normFor(s.key, data.norms, cores);

  return (
    <Shell>
      <div className="diagnostics-head">
        <InfobaseSelect choice={choice} value={chosenId} onChange={setChosenId} />
        <div role="group" aria-label="Период" className="segmented">
          {periods.map((p) => (
            <button key={p.id} type="button" aria-pressed={p.id === periodId} onClick={() => setPeriodId(p.id)}>
              {p.label}
            </button>
          ))}
        </div>
        {periodId === "custom" && (
          <span className="diagnostics-dates">
            {(["start", "end"] as const).map((field) => (
              <input
                key={field}
                type="date"
                aria-label={field === "start" ? "Начало периода" : "Конец периода"}
                value={custom[field]}
                onChange={(e) => {
                  datesTouched.current = true;
                  setCustom((c) => ({ ...c, [field]: e.target.value }));
                }}
              />
            ))}
          </span>
        )}
      </div>

      <ul className="status-tiles">
        {tiles.map((t) => {
          const spark = t.drawn ? series.get(t.drawn) : null;
          return (
            <li key={t.id} className={`status-tile tone-${t.tone}`} aria-label={t.label}>
              <div className="status-tile-title">{t.title}</div>
              <div className="status-tile-value">{t.value}</div>
              {t.since && <div className="status-tile-since">{t.since}</div>}
              {t.detail && <div className="status-tile-detail">{t.detail}</div>}
              {spark ? <Sparkline series={spark} geometry={presets.statusTile} /> : <div className="status-tile-placeholder" />}
            </li>
          );
        })}
      </ul>

      {chosen && catalogue && <p className="diagnostics-sentence">{sessionsSentence(chosen.label, sessionsInfo ? (series.get(sessionsInfo.id) ?? null) : null)}</p>}
      {chosen && L && (
        <div className="diagnostics-sentences">
          {infobaseDbSentences(chosen.label, L, offServerInfobases(data.extra).includes(chosen.id), new Set(listedKeys.keys()), byKeyAt).map((s, i) => (
            <p key={i}>{s}</p>
          ))}
        </div>
      )}
      {!chosen && listedKeys.has("db.sessions") && breakdownRows.length > 0 && (
        <div className="diagnostics-breakdown">
          <button type="button" className="link-like" aria-expanded={breakdownOpen} onClick={() => setBreakdownOpen((o) => !o)}>
            {breakdownOpen ? "▾" : "▸"} Работа СУБД за час по базам
          </button>
          {breakdownOpen && breakdownLines(breakdownRows, byKeyAt).map((s, i) => <p key={i}>{s}</p>)}
        </div>
      )}

      {data.loading && <p className="muted">Собираю данные…</p>}

      {catalogue && (
        <section aria-label="Главное" className="diagnostics-main">
          <h3>Главное</h3>
          {mainCharts.map((c) => {
            const list = catalogue.main[c.id];
            return (
              <div key={c.id} className="main-chart">
                {list.length === 0 ? (
                  <>
                    <h4>{c.title}</h4>
                    <p className="muted">{c.id === "db" ? dbNote(collector) : c.note}</p>
                  </>
                ) : c.id === "db" ? (
                  <WaitStacks infos={list} records={series} waiting={waiting} marks={marks} onPick={pick} />
                ) : (
                  list.map((s) => (
                    <SeriesCell
                      key={s.id}
                      info={s}
                      record={c.id === "cpu" ? cpuRecord(s) : series.get(s.id)}
                      loading={waiting(s.id)}
                      norm={norm(s)}
                      marks={marks}
                      onPick={pick}
                      focused={focus?.seriesId === s.id}
                    />
                  ))
                )}
              </div>
            );
          })}
        </section>
      )}

      {!data.loading && (
        <SourcesPanel
          sources={data.sources}
          measureUntil={data.measureUntil}
          listMissing={data.extra !== null && !Array.isArray(data.extra.infobases)}
          onOpenSettings={onOpenSettings}
          onCollected={() => setReload((n) => n + 1)}
        />
      )}

      {catalogue &&
        groups.map((g) => {
          let list = catalogue.groups[g.id];
          if (g.id === "other" && list.length === 0) return null;
          if (g.id === "journal" && L) list = list.filter((s) => {
            const label = infobaseLabelOfKey(s.key);
            return label === null || label === L;
          });
          const summary = data.overview?.groups.find((x) => x.id === g.id);
          const isOpen = open.has(g.id);
          const perCore = g.id === "cores" ? list.filter((s) => keyMatches(perCorePattern, s.key)) : [];
          const plain = list.filter((s) => !perCore.includes(s));
          const busy = plain.some((s) => pending.has(s.id));
          return (
            <section key={g.id} className="diagnostics-group" aria-label={g.title}>
              <button type="button" className="group-head" aria-expanded={isOpen} onClick={() => toggleGroup(g.id)}>
                {isOpen ? "▾" : "▸"} {g.title} <span className="muted">{countText(list.length)}</span>
                {summary?.summary.trim() && <span className={`badge verdict-${summary.verdict}`}>{summary.summary}</span>}
              </button>
              {isOpen && (
                <div className="group-body">
                  {busy && <p className="muted">Собираю данные…</p>}
                  {list.length === 0 || (g.id === "cores" && plain.length === 0 && !(data.family?.matrix.rows.length ?? 0)) ? (
                    <p className="muted">{g.note}</p>
                  ) : (
                    plain.map((s) => (
                      <SeriesCell
                        key={s.id}
                        info={s}
                        record={series.get(s.id)}
                        loading={pending.has(s.id)}
                        norm={norm(s)}
                        onPick={pick}
                        focused={focus?.seriesId === s.id}
                      />
                    ))
                  )}
                  {g.id === "cores" && data.family && (data.family.matrix.rows.length ?? 0) > 0 && (
                    <HeatMap
                      family={data.family}
                      onPick={(ts) =>
                        openInvestigation({ question: investigationQuestion(ts, dayOffset, chartPickSubject(data.family!.name)), infobaseId: null })
                      }
                    />
                  )}
                  {g.id === "cores" &&
                    perCore
                      .filter((s) => s.id === focus?.seriesId)
                      .map((s) => <SeriesCell key={s.id} info={s} record={series.get(s.id)} norm={null} onPick={pick} focused />)}
                </div>
              )}
            </section>
          );
        })}

      {catalogue && data.hiddenCount > 0 && (
        <p className="diagnostics-hidden">
          Ещё {data.hiddenCount} {plural(data.hiddenCount, seriesWords)} без данных за этот период{" "}
          <button
            type="button"
            className="link-like"
            onClick={(e) => {
              // Shown, the hidden series take the button away.
              handOver(e.currentTarget);
              void showAll();
            }}
          >
            Показать
          </button>
        </p>
      )}
      {data.showError && <p className="alert alert-danger">{data.showError}</p>}

      <MomentsTable
        rows={rows}
        loading={moments.loading}
        failed={moments.failed}
        filter={level}
        onFilter={setLevel}
        onInvestigate={(r) => openInvestigation({ question: investigationQuestion(r.ts, dayOffset, r.title), infobaseId: r.infobaseId })}
      />
    </Shell>
  );
}

function Shell({ children }: { children: React.ReactNode }) {
  return (
    <section className="panel section-panel diagnostics" aria-labelledby="diagnostics-heading">
      <h2 id="diagnostics-heading">Диагностика</h2>
      {children}
    </section>
  );
}

// The reason the collector gives for having no DBMS series.
function dbNote(collector: unknown): string {
  const db = (collector as { db_series?: { on?: boolean; reason?: string; hint?: string } } | null)?.db_series;
  if (!db || db.on === true || !db.reason) return "Ряды СУБД появятся после подключения.";
  return db.hint ? `${db.reason} ${db.hint}` : db.reason;
}

// The processor chart shows the spread of the cores as its band.
function withCpuBand(
  record: SeriesRecord | null,
  family: { band: (readonly number[])[]; step_s?: number; matrix: { step_s: number } } | null,
  max: SeriesRecord | null,
): SeriesRecord | null {
  if (!record) return null;
  if (family && family.band.length > 0) return { ...record, points: family.band, step_s: family.step_s ?? family.matrix.step_s };
  if (!max) return record;
  const maxAt = new Map(max.points.map((p) => [p[0], p.length >= 4 ? p[2] : p[1]]));
  if (!record.points.some((p) => maxAt.has(p[0]))) return record;
  return {
    ...record,
    points: record.points.map((p) => {
      const v = p.length >= 4 ? p[2] : p[1];
      const m = maxAt.get(p[0]);
      return m === undefined ? p : [p[0], v, v, Math.max(v, m)];
    }),
  };
}

// The moments table's own request, renewed when the level changes; the
// clock's reload (`ticks`) keeps the rows shown until the new ones come.
function useMoments(period: { from: number; to: number }, level: LevelFilter, ticks: number) {
  const [state, setState] = useState<{ list: Moment[]; loading: boolean; failed: boolean }>({ list: [], loading: true, failed: false });
  const number = useRef(0);
  const seenTicks = useRef(ticks);
  useResetOnChoice([period.from, period.to, level], ticks, () => setState({ list: [], loading: true, failed: false }));
  useEffect(() => {
    const n = ++number.current;
    const quiet = ticks !== seenTicks.current;
    seenTicks.current = ticks;
    metricsMoments({ from: period.from, to: period.to, level: level === "all" ? undefined : level }).then(
      (list) => n === number.current && setState({ list, loading: false, failed: false }),
      (err) => {
        if (n !== number.current) return;
        log.warn("Диагностика: журнал моментов не приехал", { error: errText(err) });
        if (!quiet) setState({ list: [], loading: false, failed: true });
      },
    );
  }, [period.from, period.to, level, ticks]);
  return state;
}
