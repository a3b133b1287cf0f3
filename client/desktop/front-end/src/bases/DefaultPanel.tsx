import { useState } from "react";
import { checkBeforeSave } from "../credentials/checks";
import { keepCredential } from "../credentials/keep";
import { maskSecret } from "../credentials/mask";
import { log } from "../ipc/log";
import { userErrorText } from "../ipc/requestError";
import { restartCollection } from "../access/save";
import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { Field } from "../wizard/Field";
import { setDefaultAccess } from "./ops";
import { roleNames, roleTargets, rolePurposes, type Role } from "./status";
import type { BasesState } from "./useBases";

const notes: Record<Role, string[]> = {
  infobase_admin: ["Пользователь 1С с правами администратора. Под ним программа читает свойства баз на сервере 1С."],
  db: [
    "Пользователь СУБД только для чтения. Под ним программа собирает показатели баз данных.",
    "Сервер, порт и вид СУБД программа берёт из настроек кластера 1С. Логин и пароль нужны для входа в СУБД. Учётная запись sa подойдёт, но лучше отдельная, с правом только на чтение.",
  ],
};
const nothingToCheck =
  "Проверить заранее не на чем: ни одна база эту учётку сейчас не берёт. Проверьте её кнопкой «Проверить» у базы, когда снимете у неё свою учётку.";

export function DefaultPanel({ role, bases }: { role: Role; bases: BasesState }) {
  const current = bases.status?.defaults[role] ?? { user: null, password_set: false };
  const [open, setOpen] = useState(false);
  const [user, setUser] = useState(current.user ?? "");
  const [password, setPassword] = useState("");
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<{ text: string; ok: boolean } | null>(null);
  const tenant = bases.context?.tenantId ?? "";

  const save = async () => {
    setRunning(true);
    setResult(null);
    const login = user.trim();
    try {
      const onDefault = bases.status?.infobases.find((b) => (role === "db" ? !b.db.own && !b.db.windows_auth : !b.infobase_admin.own));
      let note: string | null = nothingToCheck;
      if (onDefault) {
        const kind = role === "db" ? "infobase-db" : "infobase-admin";
        const check = await checkBeforeSave(kind, roleTargets[role], { infobase_id: onDefault.id, login, password }, "access.check failed");
        if (!check.go) throw new Error(check.message);
        note = check.note;
      }
      await keepCredential({
        record: { tenant, purpose: rolePurposes[role], account: login },
        secret: password,
        replacesLinked: login === current.user && current.password_set,
        write: (alias) => setDefaultAccess(role, login, alias),
        nothingWrittenCodes: [],
        refusedText: "исполнитель не записал учётку",
      });
      setResult(await restartCollection(note));
      setPassword("");
      bases.reload();
    } catch (err) {
      const text = maskSecret(userErrorText(err), password);
      log.warn("access: default account not saved (check, store or profile)", { role, err: text });
      setResult({ text: `Не записано: ${text}`, ok: false });
    } finally {
      setRunning(false);
    }
  };

  return (
    <section role="region" aria-label={`${roleNames[role]} по умолчанию`} className="panel default-panel">
      <h4>{roleNames[role]}</h4>
      {notes[role].map((n) => (
        <p key={n} className="hint muted">
          {n}
        </p>
      ))}
      <p>
        {current.user === null
          ? "Не задана: базы на умолчании не проверить и не прочитать."
          : `Пользователь ${current.user}, ${current.password_set ? "пароль задан" : "пароля в хранилище нет — задайте заново"}.`}
      </p>
      {!open ? (
        <Button size="sm" variant="ghost" onClick={() => setOpen(true)}>
          {current.user === null ? "Задать" : "Сменить"}
        </Button>
      ) : (
        <div className="inline-form">
          <Field label="Пользователь" value={user} onChange={setUser} />
          <Field label="Пароль" type="password" value={password} onChange={setPassword} />
          {!tenant && <p className="muted">Профиль среды не прочитан — записывать некуда.</p>}
          <Button size="sm" disabled={!tenant} inactive={running || user.trim() === "" || password === ""} onClick={save}>
            {running ? "Проверяю и записываю…" : "Проверить и записать"}
          </Button>
        </div>
      )}
      {result && (result.ok ? <p role="status">{result.text}</p> : <Alert>{result.text}</Alert>)}
    </section>
  );
}
