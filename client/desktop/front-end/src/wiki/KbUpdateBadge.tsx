import { useEffect, useState } from "react";
import { request } from "../ipc/client";
import { subscribe } from "../ipc/events";
import { errText, log } from "../ipc/log";
import { BookIcon, RefreshIcon } from "../widgets/icons";

// The top bar's note that the knowledge base was updated, until acknowledged.
export function KbUpdateBadge() {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    let stop: (() => void) | undefined;
    let alive = true;
    request("qel/kb.has_pending_update", {}).then(
      (reply) => alive && (reply.payload as { pending?: unknown })?.pending === true && setShown(true),
      (err) => log.warn("KbUpdateBadge: initial fetch failed", { err: errText(err) }),
    );
    subscribe("qel://kb_update_available", () => setShown(true)).then(
      (unlisten) => (alive ? (stop = unlisten) : unlisten()),
      (err) => log.warn("KbUpdateBadge: listen failed", { err: errText(err) }),
    );
    return () => {
      alive = false;
      stop?.();
    };
  }, []);
  if (!shown) return null;
  const acknowledge = () => {
    setShown(false);
    request("qel/kb.acknowledge_update", {}).catch((err) => {
      log.error("KbUpdateBadge: acknowledge failed", { err: errText(err) });
      setShown(true);
    });
  };
  return (
    <button
      type="button"
      className="btn btn-ghost btn-sm kb-badge"
      title="База знаний обновилась — нажмите, чтобы скрыть"
      aria-label="База знаний обновилась"
      onClick={acknowledge}
    >
      <RefreshIcon />
      <BookIcon />
      База знаний обновилась
    </button>
  );
}
