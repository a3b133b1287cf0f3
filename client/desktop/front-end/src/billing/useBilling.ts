import { useEffect, useRef, useState } from "react";
import { subscribeAll } from "../ipc/events";
import { errText, log } from "../ipc/log";
import {
  applyStatus,
  clearHardCap,
  initialBilling,
  limitWindowOf,
  retryAfterOf,
  statusWindow,
  triggerHardCap,
  type BillingState,
} from "./state";

// The frame's token-limit state, fed by the session's window events.
export function useBilling(): BillingState {
  const [state, setState] = useState(initialBilling);
  const release = useRef<ReturnType<typeof setTimeout>>();

  useEffect(() => {
    const cancelRelease = () => clearTimeout(release.current);
    const onStatus = (status: any) => {
      if (statusWindow(status) === "rolling_5h") cancelRelease();
      setState((s) => applyStatus(s, status));
    };
    const onError = (e: any) => {
      if (e?.error_code !== "QEL_E_BILLING_LIMIT_REACHED") return;
      const retryAfter = retryAfterOf(e.technical_details);
      const window = limitWindowOf(e.technical_details);
      cancelRelease();
      setState((s) => triggerHardCap(s, retryAfter, window));
      if (window === "rolling_5h" && retryAfter !== null && retryAfter > 0) {
        release.current = setTimeout(() => setState((s) => clearHardCap(s, "rolling_5h")), retryAfter * 1000);
      }
    };
    const onTurn = () => {
      cancelRelease();
      setState((s) => clearHardCap(s));
    };
    let gone = false;
    let stop: (() => void) | null = null;
    subscribeAll([
      ["qel://session/billing-status", onStatus],
      ["qel://session/error", onError],
      ["qel://session/assistant-turn", onTurn],
    ]).then(
      (unlisten) => (gone ? unlisten() : (stop = unlisten)),
      (err) => log.warn("Billing event subscription failed", { err: errText(err) }),
    );
    return () => {
      gone = true;
      stop?.();
      cancelRelease();
    };
  }, []);

  return state;
}
