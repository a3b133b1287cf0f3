import { useEffect, useState, useSyncExternalStore } from "react";
import { subscribe } from "../ipc/events";
import { errText, log } from "../ipc/log";
import { ConfirmationQueue } from "./queue";

export function useConfirmation(): ConfirmationQueue {
  const [queue] = useState(() => new ConfirmationQueue());
  useEffect(() => {
    let gone = false;
    let stop: (() => void) | null = null;
    subscribe("qel://confirmation_request", (payload) => queue.add(payload)).then(
      (unlisten) => (gone ? unlisten() : (stop = unlisten)),
      (err) => log.warn("useDestructiveConfirmation: listen failed", { err: errText(err) }),
    );
    return () => {
      gone = true;
      stop?.();
      queue.dispose();
    };
  }, [queue]);
  useSyncExternalStore((cb) => queue.onChange(cb), () => queue.view);
  return queue;
}
