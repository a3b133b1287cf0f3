// Where series behind references come from: the executor (cached for the
// page's life), or the chart points captured with a saved report.
import { errText, log } from "../ipc/log";
import type { SeriesRecord } from "../charts/series";
import { metricsQuery } from "../metrics/ops";
import { parseSeriesRef } from "./refs";

export type SeriesLoader = (ref: string) => Promise<SeriesRecord | null>;

export const cacheLimit = 64;

// Each reference text keeps its pending or finished load; a load that ends
// with nothing leaves the cache so that the next request tries again.
export function liveLoader(query = metricsQuery): SeriesLoader {
  const cache = new Map<string, Promise<SeriesRecord | null>>();
  return (ref) => {
    const cached = cache.get(ref);
    if (cached) return cached;
    const parsed = parseSeriesRef(ref);
    if (!parsed) {
      log.debug("series_ref: ссылка не разобрана", { series_ref: ref });
      return Promise.resolve(null);
    }
    const load = query({ seriesId: parsed.seriesId, from: parsed.from, to: parsed.to, stepS: parsed.step }).then(
      (record) => record,
      (err) => {
        log.debug("series_ref: ряд не получен", { series_ref: ref, error: errText(err) });
        return null;
      },
    );
    cache.set(ref, load);
    if (cache.size > cacheLimit) cache.delete(cache.keys().next().value!);
    load.then((record) => {
      if (record === null && cache.get(ref) === load) cache.delete(ref);
    });
    return load;
  };
}

export type ChartPoint = { series_ref: string; series: SeriesRecord };

export function savedLoader(points: readonly ChartPoint[]): SeriesLoader {
  const byRef = new Map(points.map((p) => [p.series_ref.trim(), p.series]));
  return (ref) => {
    const found = byRef.get(ref.trim());
    if (!found) log.debug("series_ref: в сохранённом отчёте ряда нет", { series_ref: ref });
    return Promise.resolve(found ?? null);
  };
}
