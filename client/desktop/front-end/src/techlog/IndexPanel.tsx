import { useCallback, useEffect, useState } from "react";
import { errText, log } from "../ipc/log";
import { Alert } from "../widgets/Alert";
import { AlertDialog } from "../widgets/AlertDialog";
import { Button } from "../widgets/Button";
import { compactionLine, compactionPending, heavyText, limitWarning, slackNote, statusLines, type IndexStatus } from "./index";
import { clearIndex, compactIndex, indexStatus, moveIndex, pickFolder } from "./ops";

type Line = { text: string; ok: boolean };
type Running = "move" | "compact" | "clear" | null;

export const pollMs = 15_000;
const noAnswer = (what: string) => `${what}: программа не ответила. Подробности — в журнале программы.`;
const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

function useIndexStatus() {
  const [status, setStatus] = useState<IndexStatus | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const load = useCallback(async () => {
    try {
      const s = await indexStatus();
      setStatus(s);
      setProblem(s.ok ? null : `Сведения о хранилище недоступны: ${s.detail || "данных пока нет"}.`);
    } catch (err) {
      log.warn("profile.techlog_index_status failed", { err: errText(err) });
      setProblem("Сведения о хранилище не получены: программа не ответила.");
    }
  }, []);
  useEffect(() => void load(), [load]);
  const pending = compactionPending(status);
  useEffect(() => {
    if (!pending) return;
    const timer = setInterval(load, pollMs);
    return () => clearInterval(timer);
  }, [pending, load]);
  return { status, problem, load };
}

export function IndexPanel({ busy = false }: { busy?: boolean }) {
  const { status, problem, load } = useIndexStatus();
  const [running, setRunning] = useState<Running>(null);
  const [target, setTarget] = useState("");
  const [result, setResult] = useState<Line | null>(null);
  const [asking, setAsking] = useState(false);

  const run = async (kind: Running, work: () => Promise<Line>) => {
    if (running) return;
    setRunning(kind);
    setResult(await work());
    setRunning(null);
    await load();
  };

  const choose = async () => {
    try {
      const path = await pickFolder("Где хранить индекс техжурнала");
      if (path) setTarget(path);
    } catch (err) {
      log.warn("techlog index folder dialog failed", { err: errText(err) });
      setResult({ text: "Проводник не открылся — впишите путь к папке вручную.", ok: false });
    }
  };

  const move = () =>
    run("move", async () => {
      try {
        const a = await moveIndex(target.trim());
        if (!a.updated) return { text: `Индекс не перенесён: ${a.detail || "причина неизвестна"}.`, ok: false };
        return { text: `Индекс перенесён: ${a.path}${a.detail ? `. ${a.detail}.` : ""}`, ok: true };
      } catch (err) {
        log.warn("profile.move_techlog_index failed", { err: errText(err) });
        return { text: noAnswer("Индекс не перенесён"), ok: false };
      }
    });

  const compact = () =>
    run("compact", async () => {
      try {
        const a = await compactIndex();
        return a.requested ? { text: "", ok: true } : { text: `Сжатие не запрошено: ${a.detail || "причина неизвестна"}.`, ok: false };
      } catch (err) {
        log.warn("profile.compact_techlog_index failed", { err: errText(err) });
        return { text: noAnswer("Сжатие не запрошено"), ok: false };
      }
    });

  const clear = () => {
    setAsking(false);
    return run("clear", async () => {
      try {
        const a = await clearIndex();
        if (!a.cleared) return { text: `Индекс не очищен: ${a.detail || "причина неизвестна"}.`, ok: false };
        return a.detail ? { text: capital(a.detail), ok: false } : { text: "Индекс очищен.", ok: true };
      } catch (err) {
        log.warn("profile.clear_techlog_index failed", { err: errText(err) });
        return { text: noAnswer("Индекс не очищен"), ok: false };
      }
    });
  };

  const state = status?.compaction?.state;
  // A button at work on its own press stays in reach, marked inactive; one
  // that another's work blocks is disabled.
  const compacting = running === "compact" || state === "requested" || state === "running";
  const compactBlocked = !status || busy || (running !== null && running !== "compact");
  const clearBlocked = !status || busy || running === "move";
  const clearOff = clearBlocked || running === "clear";
  const compaction = compactionLine(status?.compaction ?? null);
  const limit = status?.ok ? limitWarning(status) : null;
  const slack = status?.ok ? slackNote(status) : null;
  return (
    <section role="region" aria-label="Индекс техжурнала" className="index-panel">
      <h4>Индекс техжурнала</h4>
      {problem && <Alert tone="warning">{problem}</Alert>}
      {status?.ok && statusLines(status).map((l) => <p key={l}>{l}</p>)}
      {limit && <Alert tone="warning">{limit}</Alert>}
      {slack && <p className="muted">{slack}</p>}
      {status && heavyText(status.heavy_window) && <p className="hint muted">{heavyText(status.heavy_window)}</p>}
      <div className="field">
        <label htmlFor="index-target">Где хранить индекс техжурнала</label>
        <input id="index-target" value={target} readOnly={running === "move"} aria-disabled={running === "move" || undefined} onChange={(e) => setTarget(e.target.value)} />
        <p className="hint muted">Сейчас индекс лежит: {status?.path ?? "данных пока нет"}</p>
        <p className="hint muted">Индекс растёт вместе с журналом. Выберите папку на диске сервера 1С, где больше свободного места.</p>
      </div>
      <div className="wizard-actions">
        <Button size="sm" variant="ghost" disabled={running === "move"} onClick={choose}>
          Выбрать папку…
        </Button>
        <Button size="sm" disabled={target.trim() === ""} inactive={running === "move"} onClick={move}>
          Перенести
        </Button>
      </div>
      {running === "move" && (
        <p role="status">Идёт перенос индекса. Это может занять несколько минут: программа останавливает фоновую службу и копирует файл.</p>
      )}
      <div className="wizard-actions">
        <Button size="sm" variant="ghost" disabled={compactBlocked} inactive={compacting} onClick={compact}>
          Сжать индекс
        </Button>
        <Button size="sm" variant="ghost" disabled={clearBlocked} inactive={running === "clear"} onClick={() => setAsking(true)}>
          Очистить текущие данные
        </Button>
      </div>
      <p className="hint muted">
        Сжатие вернёт лишнее место диску. Программа начнёт его в ближайший круг, когда сервер 1С спокоен: если сервер занят, сжатие подождёт и работе 1С
        не помешает.
      </p>
      {compaction && (compaction.problem ? <Alert>{compaction.text}</Alert> : <p role="status">{compaction.text}</p>)}
      {running === "clear" && <p role="status">Идёт очистка индекса. Это может занять несколько минут: программа останавливает фоновую службу.</p>}
      {result && result.text && (result.ok ? <p role="status">{result.text}</p> : <Alert>{result.text}</Alert>)}
      {asking && (
        <AlertDialog
          title="Очистить данные техжурнала?"
          body="Сводки и графики останутся. Подробные события техжурнала до текущего часа удалятся, вернуть их будет нельзя. Новые события программа продолжит собирать как обычно."
          cancelLabel="Отмена"
          confirmLabel="Очистить"
          confirmDisabled={clearOff}
          onCancel={() => setAsking(false)}
          onConfirm={clear}
          testIdPrefix="clear-index"
        />
      )}
    </section>
  );
}
