// Everything the diagnostics screen loads for one period, numbered so that
// an older load's answers are dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import type { SeriesRecord } from "../charts/series";
import { errText, log } from "../ipc/log";
import { profileGet } from "../ipc/ops";
import { isRequestError, userErrorText } from "../ipc/requestError";
import {
  metricsFamily,
  metricsList,
  metricsOverview,
  metricsQuery,
  metricsSources,
  thresholdsGet,
  type Family,
  type Norm,
  type Overview,
  type SeriesInfo,
  type Source,
} from "../metrics/ops";
import { buildCatalogue, groupSeries, keyMatches, perCorePattern, type Catalogue, type GroupId } from "./catalogue";
import { stepOf, type Period } from "./period";
import { useResetOnChoice } from "./freshChoice";
import { limiter } from "./limiter";
import { sparkSeries } from "./tiles";

export type DiagnosticsData = {
  loading: boolean;
  error: string | null;
  sources: Source[];
  measureUntil: number | null;
  extra: Record<string, unknown> | null;
  overview: Overview | null;
  norms: Norm[];
  family: Family | null;
  list: SeriesInfo[];
  catalogue: Catalogue | null;
  hiddenCount: number;
  shown: Set<string>;
  showError: string | null;
};

const empty: DiagnosticsData = {
  loading: true,
  error: null,
  sources: [],
  measureUntil: null,
  extra: null,
  overview: null,
  norms: [],
  family: null,
  list: [],
  catalogue: null,
  hiddenCount: 0,
  shown: new Set(),
  showError: null,
};

export function errorText(err: unknown): string {
  return isRequestError(err, "QEL_E_INVALID_MESSAGE")
    ? "Диагностика недоступна: хранилище не открылось."
    : `Не удалось получить данные диагностики: ${userErrorText(err)}`;
}

function optional<T>(what: string, p: Promise<T>): Promise<T | null> {
  return p.catch((err) => {
    log.warn("Диагностика: часть данных не приехала", { part: what, err: errText(err) });
    return null;
  });
}

// `openGroups`: the groups open now, whose series a new period loads too; a
// group opened later loads its own. A change of `ticks` alone is the clock
// moving a period that ends now: everything is asked again, quietly.
export function useDiagnostics(period: Period, focusId: string | null, reload: number, openGroups: ReadonlySet<GroupId>, ticks = 0) {
  const [data, setData] = useState<DiagnosticsData>(empty);
  const [series, setSeries] = useState<Map<string, SeriesRecord | null>>(new Map());
  const [pending, setPending] = useState<Set<string>>(new Set());
  const generation = useRef(0);
  const opened = useRef(openGroups);
  opened.current = openGroups;
  const step = stepOf(period);
  const seenTicks = useRef(ticks);
  // A group opened with many series must not flood the program's store.
  const [queries] = useState(() => limiter(4));

  useResetOnChoice([period.from, period.to, focusId, reload], ticks, () => {
    setData({ ...empty });
    setSeries(new Map());
    setPending(new Set());
  });

  // Series of this load; a failed one stays empty. A quiet load leaves what
  // is shown until its answer replaces it, a failed answer included.
  const load = useCallback(
    async (ids: readonly string[], gen = generation.current, over?: { from: number; to: number; step: number }, quiet = false) => {
      const todo = [...new Set(ids)];
      if (todo.length === 0) return;
      if (!quiet) setPending((p) => new Set([...p, ...todo]));
      await Promise.all(
        todo.map(async (id) => {
          let record: SeriesRecord | null = null;
          try {
            record = await queries(() =>
              metricsQuery({ seriesId: id, from: over?.from ?? period.from, to: over?.to ?? period.to, stepS: over?.step ?? step }),
            );
          } catch (err) {
            log.debug("Диагностика: ряд не получен", { series_id: id, error: errText(err) });
          }
          if (gen !== generation.current) return;
          const key = over ? `${id}@${over.step}` : id;
          setSeries((m) => (quiet && record === null && m.get(key) ? m : new Map(m).set(key, record)));
          // Also ends the wait of a load that the clock's reload overtook.
          setPending((p) => {
            const next = new Set(p);
            next.delete(id);
            return next;
          });
        }),
      );
    },
    [period.from, period.to, step, queries],
  );

  useEffect(() => {
    const gen = ++generation.current;
    const quiet = ticks !== seenTicks.current;
    seenTicks.current = ticks;
    (async () => {
      let required;
      try {
        required = await Promise.all([metricsSources(), metricsList(period, focusId ? [focusId] : undefined)]);
      } catch (err) {
        // Data already shown stays until a later reload succeeds.
        if (quiet) log.warn("Диагностика: обновление по часам не удалось", { err: errText(err) });
        else if (gen === generation.current) setData({ ...empty, loading: false, error: errorText(err) });
        return;
      }
      const [sources, list] = required;
      const [profile, overview, norms] = await Promise.all([
        optional("профиль среды", profileGet()),
        optional("сводка за период", metricsOverview(period)),
        optional("нормы показателей", thresholdsGet()),
      ]);
      const perCore = list.series.some((s) => keyMatches(perCorePattern, s.key));
      const family = perCore ? await optional("свод по ядрам", metricsFamily({ keyPattern: perCorePattern, from: period.from, to: period.to, maxRows: 64, maxCols: 64 })) : null;
      if (gen !== generation.current) return;
      const catalogue = buildCatalogue(list.series);
      const extra = (profile as { profile?: { extra?: Record<string, unknown> } } | null)?.profile?.extra ?? null;
      setData({
        ...empty,
        loading: false,
        sources: sources.sources,
        measureUntil: sources.measure_until,
        extra,
        overview,
        norms: norms ?? [],
        family,
        list: list.series,
        catalogue,
        hiddenCount: list.hidden_count,
      });
      const first = [
        ...catalogue.main.cpu,
        ...catalogue.main.queue,
        ...catalogue.main.memory,
        ...catalogue.main.db,
      ].map((s) => s.id);
      for (const t of overview?.tiles ?? []) {
        const drawn = sparkSeries(t);
        if (drawn) first.push(drawn);
      }
      for (const id of opened.current) first.push(...groupSeries(catalogue, id));
      if (focusId) first.push(focusId);
      if (!perCore) {
        const max = list.series.find((s) => s.key === "cpu.cores.max");
        if (max) first.push(max.id);
      }
      load(first, gen, undefined, quiet);
    })();
  }, [period.from, period.to, focusId, reload, load, ticks]);

  // "Показать": every series of the store, without a period.
  const showAll = useCallback(async () => {
    const gen = generation.current;
    try {
      const all = await metricsList();
      if (gen !== generation.current) return;
      setData((d) => {
        const before = new Set(d.list.map((s) => s.id));
        return {
          ...d,
          list: all.series,
          catalogue: buildCatalogue(all.series),
          hiddenCount: 0,
          shown: new Set(all.series.filter((s) => !before.has(s.id)).map((s) => s.id)),
        };
      });
    } catch (err) {
      if (gen === generation.current) setData((d) => ({ ...d, showError: errorText(err) }));
    }
  }, []);

  return { data, series, pending, load, showAll, step };
}
