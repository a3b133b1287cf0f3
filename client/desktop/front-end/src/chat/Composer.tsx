import { useState } from "react";
import { Button } from "../widgets/Button";
import { SendIcon } from "../widgets/icons";

type Props = {
  initialText: string;
  disabled: boolean;
  pending: boolean;
  status: string | null;
  onText: (text: string) => void;
  onSend: (text: string) => void;
};

export function Composer({ initialText, disabled, pending, status, onText, onSend }: Props) {
  const [text, setText] = useState(initialText);
  const locked = disabled || pending;
  const change = (value: string) => {
    setText(value);
    onText(value);
  };
  const send = () => {
    if (locked || text.trim() === "") return;
    onSend(text);
    change("");
  };
  return (
    <form
      className="composer"
      onSubmit={(e) => {
        e.preventDefault();
        send();
      }}
    >
      {status && (
        <p role="status" className="composer-status">
          {status}
        </p>
      )}
      <div className="composer-row">
        <textarea
          rows={3}
          placeholder="Опишите проблему…"
          aria-label="Сообщение пользователя"
          value={text}
          // Locked, not disabled: the box keeps the focus through the turn, and
          // a confirmation asked meanwhile gives it back here.
          readOnly={locked}
          aria-disabled={locked || undefined}
          onChange={(e) => change(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              send();
            }
          }}
        />
        <Button submit inactive={locked || text.trim() === ""}>
          <SendIcon />
          {pending ? "Ассистент думает…" : "Отправить"}
        </Button>
      </div>
    </form>
  );
}
