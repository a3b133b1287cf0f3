import { useState } from "react";
import { Button } from "../widgets/Button";
import { Field } from "../wizard/Field";
import type { Waiting } from "./useSetup";

// Each press names its button: the form goes away with it.
type Props = { waiting: Waiting; onSend: (admin: { login: string; password: string }, from: HTMLElement) => void; onCancel: (from: HTMLElement) => void };

// The administrator's name and password go with this one command and are kept nowhere.
export function AdminForm({ waiting, onSend, onCancel }: Props) {
  const [login, setLogin] = useState("");
  const [password, setPassword] = useState("");
  return (
    <div role="group" aria-label="Вход администратора" className="panel admin-form">
      <h5>Администратор базы — {waiting.part.step.title}</h5>
      <p className="hint muted">Имя и пароль нужны только для этого действия и нигде не сохраняются.</p>
      <Field label="Пользователь" value={login} onChange={setLogin} />
      <Field label="Пароль" type="password" value={password} onChange={setPassword} />
      <div className="wizard-actions">
        <Button size="sm" disabled={login.trim() === "" || password === ""} onClick={(e) => onSend({ login: login.trim(), password }, e.currentTarget)}>
          {waiting.command === "undo" ? "Выключить" : "Настроить"}
        </Button>
        <Button size="sm" variant="ghost" onClick={(e) => onCancel(e.currentTarget)}>
          Отмена
        </Button>
      </div>
    </div>
  );
}
