import { useRef, useState } from "react";
import { Button } from "../widgets/Button";
import { useFocusHandover } from "../widgets/focusHandover";
import { DbNameForm } from "./DbNameForm";
import { baseLabel, itemStateTexts, offersAccessLink, type Base } from "./needs";
import type { SetupState } from "./useSetup";

type Props = { itemId: string; base: Base; setup: SetupState; onOpenBases: (id: string) => void };

export function BaseEntry({ itemId, base: b, setup, onOpenBases }: Props) {
  const [renaming, setRenaming] = useState(false);
  const canRename = !b.chat_only && b.db_name !== null && b.state === "unavailable";
  // The name form takes the place of «Изменить имя базы данных», its field the focus.
  const handOver = useFocusHandover();
  const entry = useRef<HTMLLIElement>(null);
  return (
    <li ref={entry}>
      <span>{baseLabel(b)}</span>{" "}
      <span className="badge">{b.chat_only ? "база для чата, не в отчётах" : (itemStateTexts[b.state] ?? b.state)}</span>
      {b.summary && <p className="hint muted">{b.summary}</p>}
      {!b.chat_only && (b.db_name_missing || renaming) && <DbNameForm base={b} onSaved={() => void setup.load()} />}
      {canRename && !renaming && !b.db_name_missing && (
        <Button size="sm" variant="ghost" onClick={(e) => (handOver(e.currentTarget, () => entry.current?.querySelector("input") ?? null), setRenaming(true))}>
          Изменить имя базы данных
        </Button>
      )}
      {offersAccessLink(itemId, b, setup.context) && (
        <Button size="sm" variant="link" onClick={() => onOpenBases(b.id)}>
          Открыть доступ к базам
        </Button>
      )}
    </li>
  );
}
