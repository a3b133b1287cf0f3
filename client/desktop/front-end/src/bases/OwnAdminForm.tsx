import { useState } from "react";
import { checkBeforeSave } from "../credentials/checks";
import { keepCredential } from "../credentials/keep";
import { maskSecret } from "../credentials/mask";
import { secretStorePlace } from "../credentials/storeText";
import { log } from "../ipc/log";
import { userErrorText } from "../ipc/requestError";
import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { Field } from "../wizard/Field";
import { adminUserOk, basePurpose, type BaseAccess } from "./context";
import { setInfobaseAdmin } from "./ops";

type Props = { base: BaseAccess; tenant: string; onSaved: () => void };

// A name of another letter case may name the same record in the store.
const caseOnlySentence =
  " Пароль в хранилище мог замениться новым: имя отличается только регистром. При повторном входе проверьте новый пароль.";

export function OwnAdminForm({ base, tenant, onSaved }: Props) {
  const [user, setUser] = useState("");
  const [password, setPassword] = useState("");
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<{ text: string; ok: boolean } | null>(null);

  const save = async () => {
    const login = user.trim();
    setResult(null);
    if (!adminUserOk(login)) return setResult({ text: "Имя пользователя длиннее 128 знаков или содержит управляющие знаки.", ok: false });
    setRunning(true);
    const linked = login === base.ownAdmin && !base.adminPasswordMissing;
    try {
      const check = await checkBeforeSave("infobase-admin", "infobase_admin", { infobase_id: base.id, login, password }, "access.check failed");
      if (!check.go) throw new Error(check.message);
      const purpose = basePurpose(base.id, "ib");
      if (!tenant || !login || !purpose) throw new Error("учётные данные базы не записаны: нет арендатора, пользователя или назначения");
      await keepCredential({
        record: { tenant, purpose, account: login },
        secret: password,
        replacesLinked: linked,
        write: (alias) => setInfobaseAdmin(base.id, login, alias),
        nothingWrittenCodes: ["invalid_admin", "no_profile", "write_failed"],
        refusedText: "Исполнитель не записал администратора базы.",
      });
      setPassword("");
      setResult(check.note ? { text: check.note, ok: true } : null);
      onSaved();
    } catch (err) {
      const caseOnly = base.ownAdmin !== null && login !== base.ownAdmin && login.toLowerCase() === base.ownAdmin.toLowerCase();
      const extra = caseOnly ? caseOnlySentence : "";
      const text = maskSecret(`${userErrorText(err)}${extra}`, password);
      log.warn("profile.set_infobase_admin failed", { infobase_id: base.id, err: text });
      setResult({ text: `Администратор не записался: ${text}`, ok: false });
    } finally {
      setRunning(false);
    }
  };

  const clear = async () => {
    setRunning(true);
    try {
      const answer = await setInfobaseAdmin(base.id, null, null);
      if (!answer.updated) throw new Error(answer.detail || "Исполнитель не снял администратора базы.");
      onSaved();
    } catch (err) {
      setResult({ text: `Администратор не снят: ${userErrorText(err)}`, ok: false });
    } finally {
      setRunning(false);
    }
  };

  return (
    <div className="own-form">
      <p className="hint muted">
        Своя учётка администратора 1С для этой базы — вместо учётки по умолчанию. Пароль хранится {secretStorePlace}.
      </p>
      {base.ownAdmin && (
        <p>
          {base.adminPasswordMissing
            ? `задан: ${base.ownAdmin}, но пароля в хранилище нет — задайте его заново`
            : `Задан для пользователя ${base.ownAdmin}`}{" "}
          <Button size="sm" variant="ghost" inactive={running} onClick={clear}>
            Очистить
          </Button>
        </p>
      )}
      <Field label="Пользователь 1С" value={user} onChange={setUser} />
      <Field label="Пароль" type="password" value={password} onChange={setPassword} />
      {!tenant && <p className="muted">Неизвестен арендатор профиля — пароль в хранилище не кладётся.</p>}
      <Button size="sm" disabled={!tenant} inactive={running || user.trim() === "" || password === ""} onClick={save}>
        Записать администратора
      </Button>
      {result && (result.ok ? <p role="status">{result.text}</p> : <Alert>{result.text}</Alert>)}
    </div>
  );
}
