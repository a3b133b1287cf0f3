import { useEffect, useState } from "react";
import { errText, log } from "../ipc/log";
import { metricsMoments, type Moment } from "../metrics/ops";

export type MarksState = { moments: Moment[]; status: "loading" | "ready" | "failed" };

type Load = (args: { from: number; to: number; limit: number }) => Promise<unknown>;

// The moments behind the change marks of a period; screens go on without
// them when they do not load.
export function useMarkMoments(period: { from: number; to: number } | null, load: Load | null = metricsMoments): MarksState {
  const [state, setState] = useState<MarksState>({ moments: [], status: "ready" });
  const from = period?.from;
  const to = period?.to;
  useEffect(() => {
    if (from === undefined || to === undefined || !load) {
      setState({ moments: [], status: "ready" });
      return;
    }
    let alive = true;
    setState({ moments: [], status: "loading" });
    load({ from, to, limit: 2000 }).then(
      (loaded) => {
        if (!alive) return;
        if (!Array.isArray(loaded)) {
          log.warn("change-marks.moments.bad_reply", { loaded: loaded === null ? "null" : typeof loaded });
          setState({ moments: [], status: "failed" });
        } else setState({ moments: loaded as Moment[], status: "ready" });
      },
      (err) => {
        if (!alive) return;
        log.warn("change-marks.moments.failed", { error: errText(err) });
        setState({ moments: [], status: "failed" });
      },
    );
    return () => {
      alive = false;
    };
  }, [from, to, load]);
  return state;
}
