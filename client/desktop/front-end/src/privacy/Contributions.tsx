import { useEffect, useRef, useState, type MouseEvent } from "react";
import { errText, log } from "../ipc/log";
import { isRequestError, userErrorText } from "../ipc/requestError";
import { Button } from "../widgets/Button";
import { myContributions, retractContribution, type Contribution } from "./ops";
import { contributionTitle, deadlineText, mayRetract, receivedDate, statuses, summaryText } from "./texts";

// A failed handler or a missing one answers in the program's log form; the
// user reads the screen's own text then, and the log keeps the cause.
const message = (err: unknown, fallback: string) => {
  log.warn("contributions: request failed", { err: errText(err) });
  const internal = isRequestError(err, "QEL_E_INTERNAL") || isRequestError(err, "QEL_E_INVALID_MESSAGE");
  const text = userErrorText(err).trim();
  return internal || text === "" ? fallback : text;
};

// The tab "Отправленное": the user's contributions and their withdrawal.
export function Contributions() {
  const [rows, setRows] = useState<Contribution[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const [chosen, setChosen] = useState<Contribution | null>(null);
  const [retractError, setRetractError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const refresh = useRef<HTMLButtonElement>(null);
  const opener = useRef<HTMLElement | null>(null);

  const ask = (c: Contribution, e: MouseEvent<HTMLButtonElement>) => {
    opener.current = e.currentTarget;
    setRetractError(null);
    setChosen(c);
  };
  // The dialog goes away under the focus: back to the button that opened
  // it, or to «Обновить» when that button is gone with the withdrawal.
  const closeDialog = (to: HTMLElement | null) => {
    setChosen(null);
    setRetractError(null);
    (to?.isConnected ? to : refresh.current)?.focus();
  };

  useEffect(() => {
    let alive = true;
    setLoading(true);
    setError(null);
    myContributions().then(
      (list) => alive && (setRows(list), setLoading(false)),
      (err) => alive && (setError(message(err, "Не удалось загрузить историю")), setLoading(false)),
    );
    return () => {
      alive = false;
    };
  }, [reload]);

  const retract = async () => {
    if (!chosen) return;
    setBusy(true);
    setRetractError(null);
    try {
      await retractContribution(chosen.contribution_id);
      closeDialog(refresh.current);
      setReload((n) => n + 1);
    } catch (err) {
      setRetractError(message(err, "Не удалось отозвать контрибуцию"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section aria-label="Отправленное" className="contributions">
      <div className="contributions-head">
        {/* A count only of a list that was read: none under a failure or while the first one comes. */}
        {error === null && !(loading && rows.length === 0) && <span>{summaryText(rows)}</span>}
        <Button ref={refresh} variant="ghost" size="sm" aria-label="Обновить список отправленного" inactive={loading} onClick={() => setReload((n) => n + 1)}>
          Обновить
        </Button>
      </div>
      {error ? (
        <p role="alert" className="alert alert-danger">Ошибка загрузки: {error}</p>
      ) : loading && rows.length === 0 ? (
        <p className="muted">Загружаем историю…</p>
      ) : rows.length === 0 ? (
        <p className="muted">Отправок пока нет. После отправки решения сюда придёт запись со статусом и сроком отзыва.</p>
      ) : (
        <ul className="contribution-list">
          {rows.map((c) => {
            const s = statuses[c.status];
            const title = contributionTitle(c);
            return (
              <li key={c.contribution_id}>
                <span>{receivedDate(c.received_at)}</span> <span className={`badge tone-${s?.tone ?? "neutral"}`}>{s?.label ?? c.status}</span>
                {c.bonus_granted && (
                  <span className="badge" aria-label="Бонус начислен">
                    бонус начислен
                  </span>
                )}
                <div>{title}</div>
                <div className="muted">{deadlineText(c)}</div>
                {mayRetract(c) && (
                  <button type="button" className="btn btn-ghost btn-sm" aria-label={`Отозвать отправку ${title}`} onClick={(e) => ask(c, e)}>
                    Отозвать
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {chosen && (
        <div className="backdrop" onClick={() => !busy && closeDialog(opener.current)}>
          <div
            role="alertdialog"
            aria-label="Отозвать отправку?"
            className="dialog"
            onClick={(e) => e.stopPropagation()}
            // Escape closes it at any moment; a withdrawal under way ends on its own.
            onKeyDown={(e) => e.key === "Escape" && (e.preventDefault(), closeDialog(opener.current))}
          >
            <h3 className="dialog-title">Отозвать отправку?</h3>
            <p>{contributionTitle(chosen)}</p>
            <p className="muted">Запись будет помечена как отозванная. Бонус, если уже начислен, не списывается — см. правила общей базы.</p>
            {retractError && <p role="alert" className="alert alert-danger">{retractError}</p>}
            <div className="dialog-actions">
              <Button variant="ghost" size="sm" aria-label="Отменить отзыв" inactive={busy} onClick={() => closeDialog(opener.current)}>
                Отмена
              </Button>
              <Button className="btn-danger" size="sm" aria-label="Подтвердить отзыв" inactive={busy} onClick={() => void retract()}>
                {busy ? "Отзываем…" : "Отозвать"}
              </Button>
            </div>
          </div>
        </div>
      )}
    </section>
  );
}
