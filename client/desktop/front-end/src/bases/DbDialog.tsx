import { useEffect, useRef, useState, type FormEvent } from "react";
import { createPortal } from "react-dom";
import { checkBeforeSave, checkWithLimit } from "../credentials/checks";
import { keepCredential, linkedRecordPresent } from "../credentials/keep";
import { maskSecret } from "../credentials/mask";
import { log } from "../ipc/log";
import { userErrorText } from "../ipc/requestError";
import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { trapTab } from "../widgets/focusTrap";
import { basePurpose, type AccessContext, type BaseAccess } from "./context";
import {
  connectionRecord,
  credentialsGiven,
  driverChoices,
  inherited,
  initialForm,
  kinds,
  loginApplies,
  problem,
  saveRecord,
  type DbForm,
  type DriverList,
} from "./dbForm";
import { odbcDrivers, setInfobaseDb } from "./ops";
import { dbWriteCodes } from "./OwnDbForm";

type Props = { base: BaseAccess; name: string; context: AccessContext; onSaved: () => void; onClose: () => void };
type Outcome = { text: string; ok: boolean };

const connectionCodes = [
  "invalid_request",
  "invalid_db_name",
  "invalid_dbms",
  "invalid_db_server",
  "invalid_db_port",
  "invalid_odbc_driver",
  "invalid_db_auth_mode",
  ...dbWriteCodes,
];
const noDriver =
  "На этом компьютере не установлен драйвер Microsoft ODBC для SQL Server. Установите ODBC Driver 18 с сайта Microsoft и повторите проверку.";
const detailOr = (d: string) => (d.trim() === "" ? "причина не названа" : d);

function useDrivers(sql: boolean) {
  const [list, setList] = useState<DriverList | null>(null);
  const asked = useRef(false);
  useEffect(() => {
    if (!sql || asked.current) return;
    asked.current = true;
    odbcDrivers().then(setList, (err) => {
      log.warn("db.odbc_drivers failed", { err: userErrorText(err) });
      setList({ drivers: [], listed: false, automatic: null, detail: userErrorText(err) });
    });
  }, [sql]);
  return { list, loading: sql && asked.current && list === null };
}

export function DbDialog({ base, name, context, onSaved, onClose }: Props) {
  const [form, setForm] = useState<DbForm>(() => initialForm(base, context));
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const box = useRef<HTMLFormElement>(null);
  const sql = form.dbms === "MSSQLServer";
  const drivers = useDrivers(sql);
  const inh = inherited(form, context);
  const issue = problem(form, base);
  const set = <K extends keyof DbForm>(key: K, value: DbForm[K]) => {
    setForm((f) => ({ ...f, [key]: value }));
    setOutcome(null);
  };

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    box.current?.focus();
    return () => {
      if (before && document.contains(before)) before.focus();
    };
  }, []);

  // Closes at any moment: a check or a write under way ends on its own.
  const close = () => onClose();
  const connection = () => connectionRecord(form, base, context);
  const creds = () => (credentialsGiven(form) ? { login: form.login.trim(), password: form.password } : {});

  const test = async () => {
    setBusy(true);
    try {
      const v = await checkWithLimit("infobase_db", { infobase_id: base.id, connection: connection(), ...creds() });
      setOutcome(
        v.verdict === "ok"
          ? { text: "Подключение прошло: СУБД приняла вход.", ok: true }
          : { text: `${v.verdict === "rejected" ? "СУБД не приняла вход" : "Подключиться не удалось"}: ${detailOr(v.detail)}`, ok: false },
      );
    } catch (err) {
      const text = maskSecret(userErrorText(err), form.password);
      log.warn("access.check of a typed db connection failed", { infobase_id: base.id, err: text });
      setOutcome({ text: `Проверка не ответила: ${text}`, ok: false });
    } finally {
      setBusy(false);
    }
  };

  const save = async (e: FormEvent) => {
    e.preventDefault();
    if (issue || busy) return;
    setBusy(true);
    setOutcome(null);
    const c = connection();
    try {
      const check = await checkBeforeSave("infobase-db", "infobase_db", { infobase_id: base.id, connection: c, ...creds() }, "access.check failed");
      if (!check.go) throw new Error(check.message);
      const write = (user: string | null, alias: string | null) => setInfobaseDb(saveRecord(base.id, form, c, user, alias));
      if (credentialsGiven(form)) {
        const purpose = basePurpose(base.id, "db");
        if (!context.tenantId || !purpose) throw new Error("неизвестен арендатор профиля — пароль в хранилище не кладётся");
        const user = form.login.trim();
        const record = { tenant: context.tenantId, purpose, account: user };
        await keepCredential({
          record,
          secret: form.password,
          replacesLinked: await linkedRecordPresent(record, user === base.dbUser && !base.userOnly),
          write: (alias) => write(user, alias),
          nothingWrittenCodes: connectionCodes,
          refusedText: "исполнитель не записал подключение",
        });
      } else {
        const answer = await write(null, null);
        if (!answer.updated) throw new Error(answer.detail || "исполнитель не записал подключение");
      }
      setForm((f) => ({ ...f, password: "" }));
      onSaved();
      if (check.note) setOutcome({ text: `Записано. ${check.note}`, ok: true });
      else onClose();
    } catch (err) {
      const text = maskSecret(userErrorText(err), form.password);
      log.warn("profile.set_infobase_db connection failed", { infobase_id: base.id, err: text });
      setOutcome({ text: `Не записано: ${text}`, ok: false });
    } finally {
      setBusy(false);
    }
  };

  const kindDefault = kinds.find(([k]) => k === form.dbms)![2];
  const list = drivers.list;
  // Drawn over the settings drawer, not inside it.
  return createPortal(
    <div className="backdrop backdrop-over-drawer" onClick={close}>
      <form
        ref={box}
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        aria-labelledby="db-dialog-title"
        className="dialog db-dialog"
        onSubmit={save}
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            close();
          } else trapTab(e);
        }}
      >
        <header className="db-dialog-head">
          <div>
            <h2 id="db-dialog-title" className="dialog-title">
              Подключение к СУБД
            </h2>
            <p className="muted">{name}</p>
          </div>
          <button type="button" className="icon-button" aria-label="Закрыть" onClick={close}>
            ×
          </button>
        </header>
        <div role="radiogroup" aria-label="Вид СУБД" className="radio-row">
          {kinds.map(([k, label]) => (
            <label key={k} className="radio-chip">
              <input type="radio" name="db-kind" checked={form.dbms === k} onChange={() => set("dbms", k)} />
              {label}
            </label>
          ))}
        </div>
        <label className="field">
          Сервер
          <input value={form.server} placeholder="как в профиле" onChange={(e) => set("server", e.target.value)} />
        </label>
        <label className="field">
          Порт
          <input
            inputMode="numeric"
            value={form.port}
            placeholder={inh.port === null ? `по умолчанию ${kindDefault}` : `как в профиле: ${inh.port}`}
            onChange={(e) => set("port", e.target.value)}
          />
        </label>
        <label className="field">
          Имя базы
          <input value={form.dbName} onChange={(e) => set("dbName", e.target.value)} />
        </label>
        {sql && (
          <>
            <label className="field">
              Драйвер ODBC
              <select value={form.driver} onChange={(e) => set("driver", e.target.value)}>
                {driverChoices(list, form.driver, inh.driver).map(([value, label]) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </select>
            </label>
            {drivers.loading ? (
              <p className="hint muted">Ищу драйверы на этом компьютере…</p>
            ) : list?.listed && form.driver === "" && !inh.driver && !list.automatic ? (
              <Alert>{noDriver}</Alert>
            ) : list?.listed ? (
              <p className="hint muted">Драйверов SQL Server на этом компьютере: {list.drivers.length}.</p>
            ) : list ? (
              <p className="hint muted">Список драйверов не получен: {list.detail || "причина не названа"}</p>
            ) : null}
            <div role="radiogroup" aria-label="Способ входа" className="radio-row">
              {(
                [
                  ["sql", "Логин и пароль СУБД"],
                  ["windows", "Учётная запись Windows"],
                ] as const
              ).map(([mode, label]) => (
                <label key={mode} className="radio-chip">
                  <input type="radio" name="db-auth" checked={form.authMode === mode} onChange={() => set("authMode", mode)} />
                  {label}
                </label>
              ))}
            </div>
          </>
        )}
        {loginApplies(form) && (
          <>
            <p className="hint muted">
              {base.dbUser ? `Сейчас своя учётка базы: ${base.dbUser}.` : "Сейчас вход учёткой по умолчанию."} Оставьте поля пустыми — вход
              останется прежним. Сменили сервер, порт или вид СУБД — введите пользователя и пароль заново: пароль прежнего сервера на новый не уходит.
            </p>
            <label className="field">
              Пользователь
              <input value={form.login} autoComplete="off" onChange={(e) => set("login", e.target.value)} />
            </label>
            <label className="field">
              Пароль
              <input type="password" value={form.password} autoComplete="off" onChange={(e) => set("password", e.target.value)} />
            </label>
          </>
        )}
        {sql && (
          <>
            <label className="check">
              <input type="checkbox" checked={form.trust} onChange={(e) => set("trust", e.target.checked)} />
              Доверять сертификату сервера
            </label>
            <p className="hint muted">Подключение шифруется, но подлинность сервера не проверяется — включайте, только если сервер ваш.</p>
          </>
        )}
        <footer className="db-dialog-foot">
          {issue && <p className="field-error">{issue}</p>}
          {outcome && (outcome.ok ? <p role="status">{outcome.text}</p> : <Alert>{outcome.text}</Alert>)}
          <div className="dialog-actions">
            <Button variant="ghost" inactive={busy || issue !== null} onClick={test}>
              {busy ? "Подождите…" : "Проверить подключение"}
            </Button>
            <Button submit inactive={busy || issue !== null}>
              Сохранить
            </Button>
          </div>
        </footer>
      </form>
    </div>,
    document.body,
  );
}
