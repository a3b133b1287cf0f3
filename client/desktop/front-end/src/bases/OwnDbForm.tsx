import { useState } from "react";
import { checkBeforeSave } from "../credentials/checks";
import { keepCredential, linkedRecordPresent } from "../credentials/keep";
import { maskSecret } from "../credentials/mask";
import { log } from "../ipc/log";
import { userErrorText } from "../ipc/requestError";
import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { Field } from "../wizard/Field";
import { basePurpose, dbUserOk, type BaseAccess } from "./context";
import { setInfobaseDb } from "./ops";

type Props = { base: BaseAccess; tenant: string; onSaved: () => void };

export const dbUserRule = "Пользователь СУБД длиннее 128 знаков или содержит запрещённые знаки: ; { } =";
export const dbWriteCodes = ["invalid_db_credentials", "unknown_infobase", "no_profile", "write_failed"];

function caption(base: BaseAccess): string | null {
  if (base.userOnly) return `Записан только пользователь ${base.dbUser} — допишите пароль или очистите.`;
  if (base.passwordOnly) return "Записан только пароль — допишите пользователя или очистите.";
  if (base.dbUser) return `Заданы для пользователя ${base.dbUser}`;
  return null;
}

export function OwnDbForm({ base, tenant, onSaved }: Props) {
  const [user, setUser] = useState("");
  const [password, setPassword] = useState("");
  const [trust, setTrust] = useState(base.trust === true);
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<{ text: string; ok: boolean } | null>(null);
  const noName = base.dbName === null;

  const write = async (fields: Record<string, unknown>, fallback: string) => {
    const answer = await setInfobaseDb({ infobase_id: base.id, db_name: base.dbName, ...fields });
    if (!answer.updated) throw new Error(answer.detail || fallback);
  };

  const save = async () => {
    const login = user.trim();
    setResult(null);
    if (!dbUserOk(login)) return setResult({ text: dbUserRule, ok: false });
    setRunning(true);
    try {
      const check = await checkBeforeSave("infobase-db", "infobase_db", { infobase_id: base.id, login, password }, "access.check failed");
      if (!check.go) throw new Error(check.message);
      const purpose = basePurpose(base.id, "db");
      if (!tenant || !login || !purpose) throw new Error("учётные данные базы не записаны: нет арендатора, пользователя или назначения");
      const record = { tenant, purpose, account: login };
      await keepCredential({
        record,
        secret: password,
        replacesLinked: await linkedRecordPresent(record, login === base.dbUser && !base.userOnly),
        write: (alias) => setInfobaseDb({ infobase_id: base.id, db_name: base.dbName, db_user_alias: login, db_password_alias: alias }),
        nothingWrittenCodes: dbWriteCodes,
        refusedText: "Исполнитель не записал учётные данные.",
      });
      setPassword("");
      setResult(check.note ? { text: check.note, ok: true } : null);
      onSaved();
    } catch (err) {
      const text = maskSecret(userErrorText(err), password);
      log.warn("profile.set_infobase_db credentials failed", { infobase_id: base.id, err: text });
      setResult({ text: `Учётные данные не записались: ${text}`, ok: false });
    } finally {
      setRunning(false);
    }
  };

  const clear = async () => {
    setRunning(true);
    try {
      await write({ db_user_alias: null, db_password_alias: null }, "Исполнитель не стёр учётные данные.");
      onSaved();
    } catch (err) {
      setResult({ text: `Учётные данные не стёрлись: ${userErrorText(err)}`, ok: false });
    } finally {
      setRunning(false);
    }
  };

  const toggleTrust = async (on: boolean) => {
    if (running) return;
    setTrust(on);
    setRunning(true);
    try {
      await write({ db_trust_server_certificate: on }, "Исполнитель не записал доверие сертификату.");
      onSaved();
    } catch (err) {
      setTrust(!on);
      setResult({ text: `Доверие сертификату не записалось: ${userErrorText(err)}`, ok: false });
    } finally {
      setRunning(false);
    }
  };

  const text = caption(base);
  return (
    <div className="own-form">
      {text && (
        <p>
          {text}{" "}
          <Button size="sm" variant="ghost" disabled={noName} inactive={running} onClick={clear}>
            Очистить учётные данные
          </Button>
        </p>
      )}
      {noName && <p className="muted">Сначала запишите имя базы данных.</p>}
      <Field label="Пользователь СУБД" value={user} onChange={setUser} />
      <Field label="Пароль СУБД" type="password" value={password} onChange={setPassword} />
      {base.sqlServer && (
        <label className="check">
          <input type="checkbox" checked={trust} disabled={noName} aria-disabled={running || undefined} onChange={(e) => toggleTrust(e.target.checked)} />
          Доверять сертификату сервера
        </label>
      )}
      {base.sqlServer && <p className="hint muted">Подключение шифруется, но подлинность сервера не проверяется — включайте, только если сервер ваш.</p>}
      {!tenant && <p className="muted">Неизвестен арендатор профиля — пароль в хранилище не кладётся.</p>}
      <Button size="sm" disabled={noName || !tenant} inactive={running || user.trim() === "" || password === ""} onClick={save}>
        Записать учётные данные
      </Button>
      {result && (result.ok ? <p role="status">{result.text}</p> : <Alert>{result.text}</Alert>)}
    </div>
  );
}
