import { useEffect, useState } from "react";
import { subscribe } from "../ipc/events";
import { errText, log } from "../ipc/log";

// True from the first session start or activity after mounting.
export function useSessionActive(): boolean {
  const [active, setActive] = useState(false);
  useEffect(() => {
    let gone = false;
    const stops: Array<() => void> = [];
    for (const event of ["qel://session/session-started", "qel://session/activity"]) {
      subscribe(event, () => setActive(true)).then(
        (stop) => (gone ? stop() : stops.push(stop)),
        (err) => log.warn("useSessionActive: подписка на события сессии не удалась", { err: errText(err) }),
      );
    }
    return () => {
      gone = true;
      stops.forEach((stop) => stop());
    };
  }, []);
  return active;
}
