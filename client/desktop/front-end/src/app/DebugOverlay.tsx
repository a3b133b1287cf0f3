import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { sessionUrl } from "../build";
import { errText, log } from "../ipc/log";
import { debugCopyTrace } from "../ipc/ops";
import { traceFacts, type TraceFacts } from "./debugTrace";
import type { WsStatusStore } from "./wsStatus";

const redeployShownMs = 60_000;

export function DebugOverlay({ ws }: { ws: WsStatusStore }) {
  const status = useSyncExternalStore((cb) => ws.onChange(cb), () => ws.status);
  const [facts, setFacts] = useState<TraceFacts>({ sessionId: null, lastServerMsg: null, redeploy: false });
  const redeployAt = useRef<number | null>(null);

  useEffect(() => {
    let alive = true;
    const poll = () =>
      debugCopyTrace().then(
        (text) => {
          if (!alive) return;
          const f = traceFacts(text);
          if (f.redeploy) redeployAt.current = Date.now();
          setFacts(f);
        },
        (err) => log.warn("SessionDebugOverlay: trace poll failed", { err: errText(err) }),
      );
    void poll();
    const timer = setInterval(poll, 1000);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, []);

  const redeploy = redeployAt.current !== null && Date.now() - redeployAt.current < redeployShownMs;
  const copySid = () =>
    facts.sessionId &&
    navigator.clipboard
      ?.writeText(facts.sessionId)
      .catch((err) => log.warn("SessionDebugOverlay: clipboard write failed", { err: errText(err) }));
  return (
    <aside className="debug-overlay mono">
      <div>WS: {status}</div>
      <div>
        SID:{" "}
        {facts.sessionId ? (
          <button type="button" className="link-like" title="click — скопировать session_id" onClick={copySid}>
            {facts.sessionId}
          </button>
        ) : (
          "—"
        )}
      </div>
      <div>Last msg: {facts.lastServerMsg ?? "—"}</div>
      <div>Last err: {ws.lastError ?? "—"}</div>
      <div>Redeploy: {redeploy ? "⚠ yes" : "no"}</div>
      <div>URL: {sessionUrl}</div>
    </aside>
  );
}
