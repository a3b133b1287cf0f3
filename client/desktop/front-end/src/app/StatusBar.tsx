import { useSyncExternalStore } from "react";
import { Meter } from "../billing/Meter";
import type { BillingState } from "../billing/state";
import { indicatorOf, type WsStatusStore } from "./wsStatus";

export function StatusBar({ ws, billing }: { ws: WsStatusStore; billing: BillingState }) {
  const status = useSyncExternalStore((cb) => ws.onChange(cb), () => ws.status);
  const indicator = indicatorOf(status);
  return (
    <footer aria-label="Статус" className="status-bar">
      <span aria-live="polite" className={`connection tone-${indicator.tone}`}>
        <span className="dot" aria-hidden="true" />
        {indicator.text}
      </span>
      <span className="separator" aria-hidden="true">
        ·
      </span>
      <Meter state={billing} />
    </footer>
  );
}
