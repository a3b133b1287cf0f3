// The data-sources tab's state: the needs, quick re-reads while the log is
// checked, and one change command at a time.
import { useCallback, useEffect, useRef, useState } from "react";
import { request } from "../ipc/client";
import { errText, log } from "../ipc/log";
import { diskGuardStatus, setupNeeds } from "../ipc/ops";
import { userErrorText } from "../ipc/requestError";
import { loadContext } from "../bases/useBases";
import type { AccessContext } from "../bases/context";
import { recording } from "../recording/store";
import { mergeQuick, readNeeds, type Needs, type Part } from "./needs";

type Obj = Record<string, unknown>;
export type Command = "apply" | "undo" | "verify";
export type Answer = { outcome: string; summary: string };
export type Waiting = { itemId: string; part: Part; command: Command; target: string };

export const quickMs = 2_000;

async function payloadOf(type: string, payload: Obj = {}): Promise<Obj> {
  const p = (await request(type, payload)).payload;
  return typeof p === "object" && p !== null && !Array.isArray(p) ? (p as Obj) : {};
}

const askNeeds = async (filter: Obj): Promise<Needs> => readNeeds(await setupNeeds(filter));

export function useSetup() {
  const [needs, setNeeds] = useState<Needs | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [declineError, setDeclineError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [waiting, setWaiting] = useState<Waiting | null>(null);
  const [answers, setAnswers] = useState<Record<string, Answer>>({});
  const [context, setContext] = useState<AccessContext | null>(null);
  const [disk, setDisk] = useState<Obj | null>(null);
  const gone = useRef(false);

  const load = useCallback(async (filter: Obj = {}) => {
    setLoading(true);
    loadContext().then(
      (c) => !gone.current && setContext(c),
      (err) => log.warn("setup.needs: профиль доступа не прочитан", { err: errText(err) }),
    );
    try {
      const n = await askNeeds(filter);
      if (!gone.current) (setNeeds(n), setError(null));
    } catch (err) {
      log.warn("setup.needs failed", { err: errText(err) });
      if (!gone.current) setError(`Состояние техжурнала и хранилища запросов не получено: ${userErrorText(err)}`);
    } finally {
      if (!gone.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    gone.current = false;
    void load();
    void recording.refresh();
    diskGuardStatus().then(
      (d) => !gone.current && setDisk(d),
      (err) => log.warn("setup.needs: disk guard status failed", { err: errText(err) }),
    );
    return () => {
      gone.current = true;
    };
  }, [load]);

  const checking = needs?.items.some((i) => i.techlog?.checking) ?? false;
  useEffect(() => {
    if (!checking || loading || error) return;
    const timer = setTimeout(async () => {
      try {
        const quick = await askNeeds({ techlog_only: true });
        if (!gone.current) setNeeds((old) => (old ? mergeQuick(old, quick) : quick));
      } catch (err) {
        log.warn("setup.needs failed", { err: errText(err) });
      }
    }, quickMs);
    return () => clearTimeout(timer);
  }, [checking, loading, error, needs]);

  const retry = () => {
    void load({ retry_techlog: true });
    void recording.refresh();
  };

  const send = async (w: Waiting, admin?: { login: string; password: string }) => {
    setWaiting(null);
    setRunning(true);
    const payload: Obj = { step_id: w.part.step.id, target: w.target, params: {} };
    if (admin) payload.admin = admin;
    try {
      const p = await payloadOf(`qel/setup.${w.command}`, payload);
      setAnswers((a) => ({ ...a, [w.itemId]: { outcome: String(p.outcome ?? ""), summary: String(p.summary ?? "") } }));
      await load();
    } catch (err) {
      log.warn("setup change failed", { command: w.command, step_id: w.part.step.id, err: errText(err) });
      setAnswers((a) => ({ ...a, [w.itemId]: { outcome: "failed", summary: `Команда не выполнилась: ${userErrorText(err)}` } }));
    } finally {
      setRunning(false);
    }
  };

  // A change that needs the administrator waits for the card's form.
  const run = (itemId: string, part: Part, command: Command, target = part.base?.id ?? "") => {
    const w = { itemId, part, command, target };
    if (command !== "verify" && part.step.action && part.step.rights.asks_password) setWaiting(w);
    else void send(w);
  };

  // A new log directory: the card's last answer is stale and the checks run again.
  const dirSaved = (itemId: string) => {
    setAnswers(({ [itemId]: _, ...rest }) => rest);
    retry();
  };

  const decline = async (itemId: string) => {
    setDeclineError(null);
    try {
      await payloadOf("qel/advisory.record", { capability: itemId, decision: "declined" });
      await load();
    } catch (err) {
      log.warn("setup.needs: decline not recorded", { err: errText(err) });
      setDeclineError("Отказ не записался — после перезапуска пункт предложится снова.");
    }
  };

  return { needs, context, disk, loading, error, declineError, running, waiting, answers, checking, load, retry, run, send, cancelWaiting: () => setWaiting(null), decline, dirSaved };
}

export type SetupState = ReturnType<typeof useSetup>;
