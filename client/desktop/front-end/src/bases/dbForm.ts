// The DBMS connection form of an infobase: values, what it inherits, what it sends.
import { cleanPort, dbUserOk, isSqlServer, type AccessContext, type BaseAccess, type Connection } from "./context";

export type Kind = "MSSQLServer" | "PostgreSQL";
export const kinds: Array<[Kind, string, number]> = [
  ["MSSQLServer", "MS SQL Server", 1433],
  ["PostgreSQL", "PostgreSQL", 5432],
];

export function kindOf(name: unknown): Kind | null {
  const n = typeof name === "string" ? name.trim().toLowerCase() : "";
  if (n.includes("postgre") || n === "pg") return "PostgreSQL";
  return isSqlServer(n) ? "MSSQLServer" : null;
}

export type DbForm = {
  dbms: Kind;
  server: string;
  port: string;
  dbName: string;
  driver: string;
  authMode: "sql" | "windows";
  login: string;
  password: string;
  trust: boolean;
};

export type Inherited = { authMode: "sql" | "windows"; port: number | null; driver: string | null; trust: boolean };

export const profileKind = (ctx: AccessContext): Kind => kindOf(ctx.profile.dbms) ?? "MSSQLServer";

export function inherited(form: Pick<DbForm, "server" | "dbms" | "port">, ctx: AccessContext): Inherited {
  const p = ctx.profile;
  const server = form.server.trim();
  const port = form.port.trim();
  const same =
    (server === "" || server.toLowerCase() === (p.db_server ?? "").toLowerCase()) &&
    form.dbms === profileKind(ctx) &&
    (port === "" || cleanPort(port) === p.db_port);
  return same
    ? { authMode: p.db_auth_mode ?? "sql", port: p.db_port, driver: p.odbc_driver, trust: p.db_trust_server_certificate ?? false }
    : { authMode: "sql", port: null, driver: null, trust: false };
}

export function initialForm(base: BaseAccess, ctx: AccessContext): DbForm {
  const s = base.stored;
  const partial = {
    dbms: kindOf(s.dbms) ?? profileKind(ctx),
    server: s.db_server ?? "",
    port: s.db_port === null ? "" : String(s.db_port),
  };
  const inh = inherited(partial, ctx);
  return {
    ...partial,
    dbName: s.db_name ?? "",
    driver: s.odbc_driver ?? "",
    authMode: s.db_auth_mode ?? inh.authMode,
    trust: s.db_trust_server_certificate ?? inh.trust,
    login: "",
    password: "",
  };
}

export const loginApplies = (f: DbForm) => f.dbms === "PostgreSQL" || f.authMode === "sql";
export const credentialsGiven = (f: DbForm) => loginApplies(f) && f.login.trim() !== "" && f.password !== "";

export function problem(f: DbForm, base: BaseAccess): string | null {
  if (f.dbName.trim() === "") return "Укажите имя базы данных.";
  if (f.server.trim() === "" && base.stored.db_server !== null) return "Укажите сервер СУБД.";
  if (f.port.trim() !== "" && cleanPort(f.port) === null) return "Порт — целое число от 1 до 65535.";
  if (loginApplies(f)) {
    if ((f.login.trim() === "") !== (f.password === "")) return "Введите и пользователя, и пароль — или оставьте оба поля пустыми.";
    if (f.login.trim() !== "" && !dbUserOk(f.login.trim())) return "Пользователь СУБД длиннее 128 знаков или содержит запрещённые знаки: ; { } =";
  }
  return null;
}

export function connectionRecord(f: DbForm, base: BaseAccess, ctx: AccessContext): Connection {
  const s = base.stored;
  const inh = inherited(f, ctx);
  const sql = f.dbms === "MSSQLServer";
  const nothingStored = s.dbms === null;
  const dbms = kindOf(s.dbms) === f.dbms ? s.dbms : nothingStored && f.dbms === profileKind(ctx) ? null : f.dbms;
  const orNull = (v: string) => (v.trim() === "" ? null : v.trim());
  return {
    dbms,
    db_server: orNull(f.server),
    db_port: f.port.trim() === "" ? null : cleanPort(f.port),
    db_name: orNull(f.dbName),
    odbc_driver: sql ? orNull(f.driver) : null,
    db_auth_mode: !sql || (s.db_auth_mode === null && f.authMode === inh.authMode) ? null : f.authMode,
    db_trust_server_certificate: !sql || (s.db_trust_server_certificate === null && f.trust === inh.trust) ? null : f.trust,
  };
}

export function saveRecord(id: string, f: DbForm, c: Connection, user: string | null, alias: string | null): Record<string, unknown> {
  const r: Record<string, unknown> = {
    infobase_id: id,
    db_name: f.dbName.trim(),
    db_port: c.db_port,
    odbc_driver: c.odbc_driver,
    db_auth_mode: c.db_auth_mode,
    db_manual: true,
  };
  if (c.dbms !== null) r.dbms = c.dbms;
  if (c.db_server !== null) r.db_server = c.db_server;
  if (c.db_trust_server_certificate !== null) r.db_trust_server_certificate = c.db_trust_server_certificate;
  if (user !== null && alias !== null) Object.assign(r, { db_user_alias: user, db_password_alias: alias });
  return r;
}

export type DriverList = { drivers: string[]; listed: boolean; automatic: string | null; detail: string | null };

export function driverChoices(list: DriverList | null, current: string, inheritedDriver: string | null): Array<[string, string]> {
  const first = inheritedDriver
    ? `Как в профиле: ${inheritedDriver}`
    : list?.listed && list.automatic
      ? `Выбирать автоматически (сейчас: ${list.automatic})`
      : list?.listed
        ? "Выбирать автоматически — подходящего драйвера нет"
        : "Выбирать автоматически";
  const out: Array<[string, string]> = [["", first], ...(list?.drivers ?? []).map((d): [string, string] => [d, d])];
  const value = current.trim();
  if (value !== "" && !(list?.drivers ?? []).includes(value)) {
    out.push([value, list?.listed ? `${value} (не найден на этом компьютере)` : value]);
  }
  return out;
}
