import { useEffect, useRef, useState } from "react";
import { errText, log } from "../ipc/log";
import { openLogsFolder, programLogDigest } from "../ipc/ops";
import { dateTimeSecondsText, parseTime } from "../text/dateText";
import { plural } from "../text/plural";
import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { levelLabel, orderGroups, sourceLabel, type Digest, type DigestGroup } from "./digest";

type Load = { phase: "loading" } | { phase: "ready"; digest: Digest } | { phase: "error"; message: string };
type Outcome = { text: string; error: boolean } | null;

function Time({ value }: { value: string }) {
  const d = parseTime(value);
  return <time dateTime={value}>{d ? dateTimeSecondsText(d) : value}</time>;
}

function Group({ group }: { group: DigestGroup }) {
  const kind = `${levelLabel(group.level)} · ${sourceLabel(group.source)}`;
  return (
    <details className="log-group">
      <summary>
        <span className={group.level === "ERROR" ? "log-kind log-error" : "log-kind muted"}>{kind}</span>
        <strong className="log-message">{group.message}</strong>
        <span className="muted log-meta">
          Повторений: {group.count} · С <Time value={group.first_at} /> по <Time value={group.last_at} />
        </span>
      </summary>
      <p>Последние записи группы, от старых к новым:</p>
      <ol className="log-records">
        {group.recent_records.map((r, i) => (
          <li key={i}>
            <div>
              <Time value={r.timestamp} /> · {levelLabel(r.level)} · {sourceLabel(r.source)}
            </div>
            <pre className="mono">
              {r.target}
              {"\n"}
              {r.message}
            </pre>
          </li>
        ))}
      </ol>
    </details>
  );
}

function Groups({ digest }: { digest: Digest }) {
  if (digest.groups.length === 0) return <p>За неделю сбоев не было</p>;
  const n = digest.omitted_records;
  return (
    <>
      <div className="log-groups">
        {orderGroups(digest.groups).map((g, i) => (
          <Group key={`${g.level}-${g.source}-${g.target}-${i}`} group={g} />
        ))}
      </div>
      {n > 0 && (
        <p className="muted">
          Ещё {n} {plural(n, ["запись", "записи", "записей"])} не показано: журнал велик, оставлены самые свежие сбои.
        </p>
      )}
    </>
  );
}

export function LogScreen() {
  const [load, setLoad] = useState<Load>({ phase: "loading" });
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [manualText, setManualText] = useState<string | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    programLogDigest().then(
      (digest) => alive.current && setLoad({ phase: "ready", digest: digest as Digest }),
      (err) => {
        log.error("Не удалось прочитать журнал программы", { err: errText(err) });
        if (alive.current) setLoad({ phase: "error", message: errText(err) });
      },
    );
    return () => {
      alive.current = false;
    };
  }, []);

  const run = async (action: () => Promise<Outcome>) => {
    setBusy(true);
    setOutcome(null);
    const result = await action();
    if (!alive.current) return;
    setOutcome(result);
    setBusy(false);
  };

  const copy = () =>
    run(async () => {
      if (load.phase !== "ready") return null;
      try {
        if (!navigator.clipboard) throw new Error("clipboard API not available");
        await navigator.clipboard.writeText(load.digest.support_text);
        setManualText(null);
        return { text: "Скопировано для поддержки", error: false };
      } catch (err) {
        const text = "Не удалось скопировать текст. Он показан ниже: выделите и скопируйте его вручную.";
        log.error(text, { err: errText(err) });
        setManualText(load.digest.support_text);
        return { text, error: true };
      }
    });

  const openFolder = () =>
    run(async () => {
      try {
        await openLogsFolder();
        return { text: "Папка журналов открыта", error: false };
      } catch (err) {
        const text = "Не удалось открыть папку журналов. Попробуйте ещё раз.";
        log.error(text, { err: errText(err) });
        return { text, error: true };
      }
    });

  return (
    <div className="log-screen">
      <p className="muted">Сбои окна и сборщика за последние 7 дней. Повторяющиеся записи собраны вместе.</p>
      {load.phase === "loading" && <p role="status">Читаем журнал…</p>}
      {load.phase === "error" && <Alert>{load.message}</Alert>}
      {load.phase === "ready" && <Groups digest={load.digest} />}
      <div className="log-actions">
        {load.phase === "ready" && (
          <Button inactive={busy} onClick={copy}>
            Скопировать для поддержки
          </Button>
        )}
        <Button variant="ghost" inactive={busy} onClick={openFolder}>
          Открыть папку журналов
        </Button>
      </div>
      {outcome && (outcome.error ? <Alert>{outcome.text}</Alert> : <p role="status">{outcome.text}</p>)}
      {outcome?.error && manualText !== null && (
        <div className="manual-copy">
          <p>Выделите текст ниже (Ctrl+A), скопируйте его (Ctrl+C) и отправьте в поддержку.</p>
          <textarea
            readOnly
            rows={8}
            aria-label="Текст для поддержки"
            value={manualText}
            onFocus={(e) => e.currentTarget.select()}
          />
        </div>
      )}
    </div>
  );
}
