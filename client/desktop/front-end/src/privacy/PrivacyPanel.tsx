import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { errText, log } from "../ipc/log";
import { userErrorText } from "../ipc/requestError";
import { Button } from "../widgets/Button";
import { SidePanel } from "../widgets/SidePanel";
import { Contributions } from "./Contributions";
import { mappingList, recentEvents, resetMapping, wikiSyncGet, wikiSyncSet, type Pseudonym, type TrafficEvent } from "./ops";
import { categoryLabel, directionLabel, eventTime, pseudonymTime, resetQuestion, typeLabel } from "./texts";

type Tab = "pseudonyms" | "events" | "sent";
type Data = { items: Pseudonym[]; total: number; itemsError: string | null; events: TrafficEvent[]; eventsError: string | null };
const empty: Data = { items: [], total: 0, itemsError: null, events: [], eventsError: null };

// A heading's count, only for a list that was read: none while it is
// coming or after it failed.
const counted = (shown: number, loading: boolean, error: string | null, count: string) =>
  shown > 0 || (!loading && error === null) ? ` (${count})` : "";

const newest = <T,>(list: T[], key: (x: T) => string) => [...list].sort((a, b) => Date.parse(key(b)) - Date.parse(key(a)));

// "Что видит сервер": the pseudonym dictionary, the masked traffic and what was sent.
export function PrivacyPanel({ open, onClose, tab, onTab }: { open: boolean; onClose: () => void; tab: Tab; onTab: (t: Tab) => void }) {
  const [data, setData] = useState<Data>(empty);
  // Nothing read yet counts as coming: the first look never says "none".
  const [loading, setLoading] = useState(true);
  const [resetting, setResetting] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const generation = useRef(0);
  const resetButton = useRef<HTMLButtonElement>(null);
  const [sync, setSync] = useState<boolean | null>(null);
  const [syncBusy, setSyncBusy] = useState(false);
  const [syncError, setSyncError] = useState<string | null>(null);

  const load = async () => {
    const g = ++generation.current;
    setLoading(true);
    const [items, events] = await Promise.allSettled([mappingList(), recentEvents()]);
    if (g !== generation.current) return;
    const next: Data = { ...empty };
    if (items.status === "fulfilled") Object.assign(next, items.value);
    else {
      log.error("privacy panel: mapping.list failed", { err: userErrorText(items.reason) });
      next.itemsError = "Не удалось получить псевдонимы у программы. Нажмите «Обновить».";
    }
    if (events.status === "fulfilled") next.events = events.value;
    else {
      log.error("privacy panel: mapping.events_recent failed", { err: userErrorText(events.reason) });
      next.eventsError = "Не удалось получить события у программы. Нажмите «Обновить».";
    }
    setData(next);
    setLoading(false);
  };

  useEffect(() => {
    if (!open) {
      generation.current++;
      return;
    }
    void load();
    setSync(null);
    setSyncError(null);
    wikiSyncGet().then(setSync, (err) => {
      log.warn("Не удалось прочитать настройку синхронизации вики", { err: errText(err) });
      setSyncError("Не удалось прочитать настройку. Откройте панель ещё раз.");
    });
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps

  const reset = async () => {
    if (resetting) return;
    setResetting(true);
    try {
      await resetMapping();
      setResetting(false);
      if (open) void load();
    } catch (err) {
      generation.current++;
      setData((d) => ({ ...d, itemsError: "Не удалось подтвердить сброс псевдонимов. Нажмите «Обновить», чтобы увидеть словарь." }));
      setLoading(false);
      log.error("privacy panel: mapping.reset failed", { err: userErrorText(err) });
      setResetting(false);
    }
  };

  const changeSync = async (enabled: boolean) => {
    if (syncBusy || sync === null) return;
    setSyncBusy(true);
    setSyncError(null);
    try {
      setSync(await wikiSyncSet(enabled));
    } catch (err) {
      log.warn("Не удалось сохранить настройку синхронизации вики", { err: errText(err) });
      setSyncError("Не удалось сохранить настройку. Попробуйте ещё раз.");
    } finally {
      setSyncBusy(false);
    }
  };

  // The confirmation goes away under the focus: it goes back to «Сбросить псевдонимы».
  const closeConfirmation = () => {
    setConfirming(false);
    resetButton.current?.focus();
  };

  // Escape closes the confirmation alone; the panel stays.
  const escapeConfirmation = (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    closeConfirmation();
  };

  if (!open) return null;
  const items = newest(data.items, (p) => p.last_used_at);
  const events = newest(data.events, (e) => e.timestamp);

  return (
    <SidePanel label="Что видит сервер" className="drawer privacy-panel" onClose={onClose}>
        <header className="drawer-head">
          <div>
            <h2>Что видит сервер</h2>
            <p className="muted">Только то, что физически уходит за пределы клиента — в маскированном виде.</p>
          </div>
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => void load()}>
            Обновить
          </button>
          <button type="button" className="icon-button" aria-label="Закрыть" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="privacy-sync">
          <label>
            <input
              type="checkbox"
              checked={sync === true}
              disabled={sync === null}
              aria-disabled={syncBusy || undefined}
              onChange={(e) => void changeSync(e.target.checked)}
            />{" "}
            Синхронизировать вики с сервером
          </label>
          <p className="muted">Страницы отправляются в фоне после маскировки данных. Выключение приостанавливает отправку.</p>
          {syncError && <p role="status">{syncError}</p>}
        </div>
        <div role="tablist" aria-label="Разделы «Что видит сервер»" className="privacy-tabs">
          {(
            [
              ["pseudonyms", "Псевдонимы"],
              ["events", "События"],
              ["sent", "Отправленное"],
            ] as const
          ).map(([id, label]) => (
            <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => onTab(id)}>
              {label}
            </button>
          ))}
        </div>
        {/* One scroller a tab: each opens at its top. */}
        <div key={tab} role="tabpanel" className="privacy-body">
          {tab === "pseudonyms" && (
            <>
              <h3>Псевдонимы{counted(items.length, loading, data.itemsError, data.total > items.length ? `${items.length} из ${data.total}` : `${items.length}`)}</h3>
              <Button ref={resetButton} variant="ghost" size="sm" inactive={loading || resetting || items.length === 0} onClick={() => setConfirming(true)}>
                Сбросить псевдонимы
              </Button>
              {confirming && (
                <div role="alertdialog" aria-label="Подтверждение сброса псевдонимов" className="alert alert-danger" onKeyDown={escapeConfirmation}>
                  <p>{resetQuestion(data.total)}</p>
                  <button type="button" className="btn btn-ghost btn-sm" aria-label="Отмена сброса" onClick={closeConfirmation}>
                    Отмена
                  </button>{" "}
                  <button type="button" className="btn btn-danger btn-sm" aria-label="Подтвердить сброс" onClick={() => (closeConfirmation(), void reset())}>
                    Сбросить
                  </button>
                </div>
              )}
              {data.itemsError && <p role="alert" className="alert alert-danger">{data.itemsError}</p>}
              {items.length > 0 ? (
                <table className="moments-table">
                  <thead>
                    <tr>
                      <th>Псевдоним</th>
                      <th>Категория</th>
                      <th>Первый раз</th>
                      <th>Использован</th>
                    </tr>
                  </thead>
                  <tbody>
                    {items.map((p) => (
                      <tr key={p.pseudonym}>
                        <td className="mono">{p.pseudonym}</td>
                        <td>{categoryLabel(p.category)}</td>
                        <td>{pseudonymTime(p.first_seen_at)}</td>
                        <td>{pseudonymTime(p.last_used_at)}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              ) : loading ? (
                <p className="muted">Загружаю…</p>
              ) : (
                !data.itemsError && <p className="muted">Словарь псевдонимов пуст. Псевдоним появится, когда программа скроет от сервера имя, номер или адрес.</p>
              )}
            </>
          )}
          {tab === "events" && (
            <>
              <h3>Последние события{counted(events.length, loading, data.eventsError, `${events.length}`)}</h3>
              {data.eventsError && <p role="alert" className="alert alert-danger">{data.eventsError}</p>}
              {events.length > 0 ? (
                <ul className="traffic-list">
                  {events.map((e, i) => (
                    <li key={`${e.trace_id}-${i}`}>
                      <span>{eventTime(e.timestamp)}</span> <span>{directionLabel(e.direction)}</span> <span>{typeLabel(e.envelope_type)}</span>{" "}
                      <span title={e.session_id ?? "нет сессии"}>сессия: {e.session_id ? e.session_id.slice(0, 8) : "—"}</span>
                      {e.masked_text && <div className="mono">{e.masked_text}</div>}
                      <div>
                        {e.pseudonyms_used.map((p) => (
                          <span key={p} className="badge mono">
                            {p}
                          </span>
                        ))}
                      </div>
                    </li>
                  ))}
                </ul>
              ) : loading ? (
                <p className="muted">Загружаю…</p>
              ) : (
                !data.eventsError && <p className="muted">Событий ещё не было. Журнал хранится, пока программа открыта: после перезапуска он начинается заново.</p>
              )}
            </>
          )}
          {tab === "sent" && <Contributions />}
        </div>
    </SidePanel>
  );
}
