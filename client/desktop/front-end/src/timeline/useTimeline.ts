// Loads the day's data at once and every minute while the page is visible;
// an older load's answer is dropped.
import { useEffect, useRef, useState } from "react";
import type { SeriesRecord } from "../charts/series";
import { errText, log } from "../ipc/log";
import { profileGet } from "../ipc/ops";
import { isRequestError } from "../ipc/requestError";
import { metricsList, metricsMoments, metricsOverview, metricsQuery, thresholdsGet, type Moment, type Norm, type Overview } from "../metrics/ops";
import { dayWindow, joinHalves, type Window } from "./model";

export type TimelineData = {
  window: Window;
  cpu: SeriesRecord | null;
  moments: Moment[];
  norms: Norm[];
  overview: Overview;
  extra: unknown;
};

export type TimelineState = { status: "loading" } | { status: "failed"; text: string } | { status: "ready"; data: TimelineData };

export const refreshMs = 60_000;

async function timed<T>(request: string, w: Window, p: Promise<T>): Promise<T> {
  const started = Date.now();
  try {
    return await p;
  } catch (err) {
    log.error("ribbon: request failed", { request, from: w.from, to: w.to, err: errText(err), duration_ms: Date.now() - started });
    throw err;
  }
}

async function loadDay(now: number): Promise<TimelineData> {
  const w = dayWindow(now);
  const cpu = (async () => {
    const list = await timed("qel/metrics.list", w, metricsList({ from: w.from, to: w.to }));
    const info = list.series.find((s) => s.key === "cpu.total");
    if (!info) return null;
    const [coarse, fine] = await Promise.all([
      timed("qel/metrics.query", w, metricsQuery({ seriesId: info.id, from: w.from, to: w.fold, stepS: 300 })),
      timed("qel/metrics.query", w, metricsQuery({ seriesId: info.id, from: w.fold, to: w.to, stepS: 60 })),
    ]);
    return joinHalves(w, coarse, fine);
  })();
  const parts = await Promise.allSettled([
    cpu,
    timed("qel/metrics.moments", w, metricsMoments({ from: w.from, to: w.to, limit: 500 })),
    timed("qel/metrics.thresholds.get", w, thresholdsGet()),
    timed("qel/metrics.overview", w, metricsOverview({ from: w.from, to: w.to })),
    timed("profile_get", w, profileGet()),
  ]);
  const failed = parts.filter((p): p is PromiseRejectedResult => p.status === "rejected");
  if (failed.length > 0) {
    const storeMissing = parts
      .slice(0, 4)
      .every((p) => p.status === "rejected" && isRequestError(p.reason, "QEL_E_INVALID_MESSAGE") && p.reason.messageType.startsWith("qel/metrics."));
    throw new Error(storeMissing ? "хранилище не открылось" : "нет данных за сутки: не удалось получить показатели");
  }
  const [c, m, n, o, p] = parts.map((x) => (x as PromiseFulfilledResult<unknown>).value);
  return {
    window: w,
    cpu: c as SeriesRecord | null,
    moments: m as Moment[],
    norms: n as Norm[],
    overview: o as Overview,
    extra: (p as { profile?: { extra?: unknown } } | null)?.profile?.extra ?? null,
  };
}

export function useTimeline(): TimelineState {
  const [state, setState] = useState<TimelineState>({ status: "loading" });
  const number = useRef(0);
  useEffect(() => {
    let timer: ReturnType<typeof setInterval> | null = null;
    const load = () => {
      const n = ++number.current;
      loadDay(Math.floor(Date.now() / 1000)).then(
        (data) => n === number.current && setState({ status: "ready", data }),
        (err) => n === number.current && setState({ status: "failed", text: errText(err) }),
      );
    };
    const start = () => {
      load();
      timer = setInterval(load, refreshMs);
    };
    const stop = () => {
      if (timer) clearInterval(timer);
      timer = null;
    };
    const onVisibility = () => (document.hidden ? stop() : (stop(), start()));
    if (!document.hidden) start();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      stop();
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);
  return state;
}
