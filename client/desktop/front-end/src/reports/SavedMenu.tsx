import { useEffect, useState } from "react";
import { errText, log } from "../ipc/log";
import { userErrorText } from "../ipc/requestError";
import type { InfobaseChoice } from "../series/infobases";
import { deleteReport, listReports, type SavedInfo } from "./ops";
import { savedRowLine } from "./saved";

const failed = (action: string, err: unknown) => `Не удалось ${action}: ${userErrorText(err)}`;

export function SavedMenu({
  choice,
  offset,
  onOpen,
  refresh,
}: {
  choice: readonly InfobaseChoice[];
  offset: number | null;
  onOpen: (info: SavedInfo) => void;
  refresh: number;
}) {
  const [open, setOpen] = useState(false);
  const [list, setList] = useState<SavedInfo[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<number | null>(null);
  const [deleteError, setDeleteError] = useState<{ id: number; text: string } | null>(null);

  const read = () =>
    listReports().then(
      (l) => (setList(l), setError(null)),
      (err) => {
        log.warn("reports.saved.list_failed", { error: errText(err) });
        setError(failed("прочитать сохранённые отчёты", err));
      },
    );
  useEffect(() => {
    if (open) read();
  }, [open, refresh]); // eslint-disable-line react-hooks/exhaustive-deps

  const remove = async (info: SavedInfo) => {
    setConfirming(null);
    try {
      const existed = await deleteReport(info.id);
      log.info("reports.saved.deleted", { id: info.id, existed });
      read();
    } catch (err) {
      log.warn("reports.saved.delete_failed", { error: errText(err) });
      setDeleteError({ id: info.id, text: failed("удалить отчёт", err) });
    }
  };

  return (
    <div className="saved-menu" onKeyDown={(e) => e.key === "Escape" && setOpen(false)}>
      <button type="button" className="btn btn-ghost btn-sm" aria-expanded={open} onClick={() => (setError(null), setOpen((o) => !o))}>
        Сохранённые ▾
      </button>
      {open && (
        <div role="region" aria-label="Сохранённые отчёты" className="saved-panel">
          {error && (
            <p role="alert" className="alert alert-danger">
              {error}
            </p>
          )}
          {!error && list === null && <p className="muted">Читаю список…</p>}
          {list?.length === 0 && <p className="muted">Сохранённых отчётов пока нет.</p>}
          <ul>
            {list?.map((info) => (
              <li key={info.id}>
                <button type="button" className="link-like" onClick={() => (setOpen(false), onOpen(info))}>
                  {info.name}
                </button>
                <div className="muted">{savedRowLine(info, choice, offset)}</div>
                {confirming === info.id ? (
                  <div role="group" aria-label="Подтверждение удаления">
                    <span>Удалить «{info.name}»? Вернуть его будет нельзя.</span>{" "}
                    <button type="button" className="btn btn-danger btn-sm" onClick={() => void remove(info)}>
                      Да, удалить
                    </button>{" "}
                    <button type="button" className="btn btn-ghost btn-sm" onClick={() => setConfirming(null)}>
                      Отмена
                    </button>
                  </div>
                ) : (
                  <button type="button" className="link-like" aria-label={`Удалить «${info.name}»`} onClick={() => setConfirming(info.id)}>
                    Удалить
                  </button>
                )}
                {deleteError?.id === info.id && <p className="alert alert-danger">{deleteError.text}</p>}
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
