import { useEffect, useRef, useState } from "react";
import { errText, log } from "../ipc/log";
import { userErrorText } from "../ipc/requestError";
import type { InfobaseChoice } from "../series/infobases";
import { useFocusHandover } from "../widgets/focusHandover";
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
  // «Удалить» and its question take each other's place; a deleted row hands
  // the focus to the row after it, else the one before, else to the next
  // control of the screen.
  const handOver = useFocusHandover();
  const cancelButton = useRef<HTMLButtonElement>(null);
  const deleteButtons = useRef(new Map<number, HTMLButtonElement>());
  const deleteButton = (id: number) => () => deleteButtons.current.get(id) ?? null;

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

  // The question stays until the program has answered: the row then goes
  // away with it, or on a failure «Удалить» comes back in its place.
  const remove = async (info: SavedInfo, pressed: HTMLButtonElement) => {
    const row = pressed.closest("li");
    const neighbour = row?.nextElementSibling ?? row?.previousElementSibling;
    if (row) handOver(row, () => (neighbour?.isConnected ? neighbour.querySelector("button") : null));
    try {
      const existed = await deleteReport(info.id);
      log.info("reports.saved.deleted", { id: info.id, existed });
      await read();
    } catch (err) {
      log.warn("reports.saved.delete_failed", { error: errText(err) });
      if (pressed.isConnected) handOver(pressed, deleteButton(info.id));
      setDeleteError({ id: info.id, text: failed("удалить отчёт", err) });
    }
    setConfirming(null);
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
                    <button type="button" className="btn btn-danger btn-sm" onClick={(e) => void remove(info, e.currentTarget)}>
                      Да, удалить
                    </button>{" "}
                    <button
                      ref={cancelButton}
                      type="button"
                      className="btn btn-ghost btn-sm"
                      onClick={(e) => (handOver(e.currentTarget, deleteButton(info.id)), setConfirming(null))}
                    >
                      Отмена
                    </button>
                  </div>
                ) : (
                  <button
                    ref={(el) => void (el ? deleteButtons.current.set(info.id, el) : deleteButtons.current.delete(info.id))}
                    type="button"
                    className="link-like"
                    aria-label={`Удалить «${info.name}»`}
                    onClick={(e) => (handOver(e.currentTarget, () => cancelButton.current), setConfirming(info.id))}
                  >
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
