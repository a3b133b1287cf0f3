import { describe, expect, it } from "vitest";
import { basePurpose, buildContext, cleanPort, dbUserOk, isSqlServer, profileDbHost } from "./context";
import { connectionRecord, driverChoices, initialForm, problem, saveRecord, type DbForm } from "./dbForm";
import { readStatus, roleStateText, shortStateText, summaryText, withUnverified, type BaseStatus, type RoleStatus } from "./status";

describe("profile values", () => {
  it.each([
    ["1433", 1433],
    [1433, 1433],
    ["0", null],
    [65536, null],
    ["123456", null],
    [14.5, null],
  ])("port %j", (v, port) => expect(cleanPort(v)).toBe(port));

  it.each([
    ["PostgreSQL", false],
    ["pg", false],
    ["MSSQLServer", true],
    ["Microsoft SQL Server", true],
    ["oracle", false],
  ])("SQL Server: %s", (name, yes) => expect(isSqlServer(name)).toBe(yes));

  it.each([
    ["erp", "base-erp-db"],
    ["  ", null],
    ["a::b", null],
  ])("purpose of %j", (id, purpose) => expect(basePurpose(id, "db")).toBe(purpose));

  it.each([
    ["reader", true],
    ["a=b", false],
    ["x;y", false],
    ["t\tab", false],
    ["x".repeat(129), false],
  ])("DBMS user %j", (user, ok) => expect(dbUserOk(user)).toBe(ok));

  it.each([
    [{ db_host: " sql-01 " }, "sql-01"],
    [{ db_user_alias: "u", db_password_alias: "p" }, "SQL-01"],
    [{ db_auth_mode: "windows" }, "SQL-01"],
    [{}, null],
  ])("DBMS host of %j", (extra, host) =>
    expect(profileDbHost(extra, [{ db_server: "SQL-01" }, { db_server: "sql-01" }, { db_server: "" }])).toBe(host),
  );

  it("a shared server needs every infobase to agree", () => {
    expect(profileDbHost({ db_auth_mode: "windows" }, [{ db_server: "a" }, { db_server: "b" }])).toBeNull();
  });

  it("reads half pairs and an own administrator only with its alias", () => {
    const ctx = buildContext(
      "t",
      {
        infobases: [
          { id: " erp ", db_password_alias: "x", infobase_admin_user: "adm" },
          { id: "hr", db_user_alias: "r", infobase_admin_user: "a", infobase_password_alias: "y" },
          { id: "" },
        ],
      },
      () => true,
    );
    expect(ctx.bases.map((b) => [b.id, b.passwordOnly, b.userOnly, b.ownAdmin, b.adminPasswordMissing])).toEqual([
      ["erp", true, false, null, false],
      ["hr", false, true, "a", true],
    ]);
  });
});

const role = (state: string, own = false, detail: string | null = null): RoleStatus => ({
  own,
  state,
  user: null,
  windows_auth: false,
  detail,
  checked_at: null,
});
const base = (id: string, admin: RoleStatus, db: RoleStatus): BaseStatus => ({ id, name: id, infobase_admin: admin, db });

describe("status texts", () => {
  it.each([
    [[base("a", role(""), role("")), base("b", role("ok"), role("")), base("c", role(""), role("unverified"))], "Баз: 3."],
    [[base("a", role("no_rights"), role("")), base("b", role("ok", true), role("login_failed")), base("c", role(""), role("", true))], "Баз: 3, с отказом: 2, со своей учёткой: 2."],
  ])("summary", (bases, text) => expect(summaryText(bases)).toBe(text));

  it.each([
    [role("ok"), "вход есть"],
    [role("ok", false, "вход от имени reader"), "вход от имени reader"],
    [role("unverified"), "не проверено"],
    [role("no_rights"), "нет прав"],
    [role("whatever"), "не проверялось"],
  ])("short state of %j", (s, text) => expect(shortStateText("db", s)).toBe(text));

  it("says why a check could not be made: the verdict until the executor records a newer check, then the record", () => {
    const before = { ...role("unverified"), detail: "у базы не указан вид СУБД" };
    expect(roleStateText("db", before)).toBe("проверить не удалось: у базы не указан вид СУБД");
    expect(roleStateText("db", role("unverified"))).toBe("проверить не удалось");
    const verdict = { detail: "в профиле среды нет идентификатора кластера — спросить сведения о базе негде", before: null };
    const shown = withUnverified(role(""), verdict);
    expect([shortStateText("infobase_admin", shown), roleStateText("infobase_admin", shown)]).toEqual([
      "не проверено",
      "проверить не удалось: в профиле среды нет идентификатора кластера — спросить сведения о базе негде",
    ]);
    const recorded = { ...role("ok"), checked_at: "2026-12-28T10:00:00+00:00" };
    expect(withUnverified(recorded, verdict)).toBe(recorded);
  });

  it("refuses a status of the wrong shape", () => {
    expect(() => readStatus({ infobases: {}, defaults: {} })).toThrow("ответ исполнителя о доступе не того вида");
  });
});

describe("DBMS connection form", () => {
  const ctx = buildContext(
    "t",
    { dbms_kind: "MSSQLServer", db_host: "sql-01", db_port: 1433, db_auth_mode: "windows", odbc_driver: "ODBC Driver 18 for SQL Server", infobases: [{ id: "erp", db_name: "erp" }] },
    () => false,
  );
  const erp = ctx.bases[0];
  const form = (over: Partial<DbForm>): DbForm => ({ ...initialForm(erp, ctx), ...over });

  it("starts from the inherited login method", () => expect(initialForm(erp, ctx)).toMatchObject({ dbms: "MSSQLServer", authMode: "windows", dbName: "erp" }));

  it.each([
    [{ dbName: " " }, "Укажите имя базы данных."],
    [{ port: "0" }, "Порт — целое число от 1 до 65535."],
    [{ port: "" }, null],
    [{ authMode: "sql" as const, login: "u" }, "Введите и пользователя, и пароль — или оставьте оба поля пустыми."],
    [{ dbms: "PostgreSQL" as const, login: "u=1", password: "p" }, "Пользователь СУБД длиннее 128 знаков или содержит запрещённые знаки: ; { } ="],
    [{ authMode: "windows" as const, login: "u" }, null],
  ])("problem of %j", (over, text) => expect(problem(form(over), erp)).toBe(text));

  it("sends only what differs from the profile", () => {
    expect(connectionRecord(form({}), erp, ctx)).toEqual({
      dbms: null,
      db_server: null,
      db_port: null,
      db_name: "erp",
      odbc_driver: null,
      db_auth_mode: null,
      db_trust_server_certificate: null,
    });
  });

  it("PostgreSQL sends no driver, login method or trust", () => {
    const c = connectionRecord(form({ dbms: "PostgreSQL", server: "pg-01", driver: "X", trust: true }), erp, ctx);
    expect(c).toMatchObject({ dbms: "PostgreSQL", db_server: "pg-01", odbc_driver: null, db_auth_mode: null, db_trust_server_certificate: null });
    expect(saveRecord("erp", form({ dbms: "PostgreSQL" }), c, null, null)).toEqual({
      infobase_id: "erp",
      db_name: "erp",
      db_port: null,
      odbc_driver: null,
      db_auth_mode: null,
      db_manual: true,
      dbms: "PostgreSQL",
      db_server: "pg-01",
    });
  });

  it("offers a stored driver that is no longer installed", () => {
    const list = { drivers: ["ODBC Driver 17 for SQL Server"], listed: true, automatic: "ODBC Driver 17 for SQL Server", detail: null };
    expect(driverChoices(list, "SQL Server Native Client 11.0", null)).toEqual([
      ["", "Выбирать автоматически (сейчас: ODBC Driver 17 for SQL Server)"],
      ["ODBC Driver 17 for SQL Server", "ODBC Driver 17 for SQL Server"],
      ["SQL Server Native Client 11.0", "SQL Server Native Client 11.0 (не найден на этом компьютере)"],
    ]);
    expect(driverChoices(null, "", "D18")[0]).toEqual(["", "Как в профиле: D18"]);
  });
});
