import { useEffect, useState } from "react";
import { errText, log } from "../ipc/log";
import { diskGuardStatus } from "../ipc/ops";
import type { GuardStatus } from "./model";

const everyMs = 60_000;
const hangMs = 5 * 60_000;

export type GuardReading = { status: GuardStatus | null; staleSince: number | null };

// Reads the guard at once and every minute; one read in flight unless it
// hangs for five minutes; never an older answer after a newer one.
export function useGuardStatus(paused: boolean): GuardReading {
  const [reading, setReading] = useState<GuardReading>({ status: null, staleSince: null });

  useEffect(() => {
    if (paused) {
      setReading({ status: null, staleSince: null });
      return;
    }
    let alive = true;
    let lastSuccess = Date.now();
    let started = 0;
    let inFlight: { seq: number; at: number } | null = null;
    let delivered = 0;
    let failing = false;

    const markStale = () => {
      if (Date.now() - lastSuccess >= hangMs) setReading((r) => ({ ...r, staleSince: lastSuccess }));
    };
    const read = () => {
      if (inFlight && Date.now() - inFlight.at < hangMs) return;
      const seq = ++started;
      inFlight = { seq, at: Date.now() };
      diskGuardStatus().then(
        (status) => {
          if (inFlight?.seq === seq) inFlight = null;
          if (!alive || seq < delivered) return;
          delivered = seq;
          failing = false;
          lastSuccess = Date.now();
          setReading({ status: status as GuardStatus, staleSince: null });
        },
        (err) => {
          if (inFlight?.seq === seq) inFlight = null;
          if (!alive) return;
          if (!failing) log.warn("disk guard banner: status failed", { err: errText(err) });
          failing = true;
          markStale();
        },
      );
    };
    read();
    const timer = setInterval(() => {
      markStale();
      read();
    }, everyMs);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [paused]);

  return reading;
}
