import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import { BasesTab } from "./BasesTab";

let shell: FakeShell;
let calls: string[];
let adminAnswer: Record<string, unknown>;
let dbAnswer: Record<string, unknown>;
let verdict: string;

const roleOf = (over: Record<string, unknown> = {}) => ({ own: false, state: "ok", user: null, windows_auth: false, detail: null, checked_at: null, ...over });

beforeEach(() => {
  shell = installFakeShell();
  calls = [];
  adminAnswer = { updated: true };
  dbAnswer = { updated: true };
  verdict = "ok";
  shell.onCommand("profile_get", () => ({
    commit_state: "committed",
    profile: {
      tenant_id: "default",
      extra: {
        dbms_kind: "MSSQLServer",
        db_host: "sql-01",
        infobases: [{ id: "erp", name: "ERP", db_name: "erp", infobase_admin_user: "adm", infobase_password_alias: "com.qel.default.base-erp-ib::adm" }],
      },
    },
  }));
  shell.onIpc("qel/access.status", () => ({
    infobases: [{ id: "erp", name: "ERP", infobase_admin: roleOf({ own: true, user: "adm" }), db: roleOf() }],
    defaults: { infobase_admin: { user: null, password_set: false }, db: { user: "reader", password_set: true } },
  }));
  shell.onIpc("qel/keychain.has", () => ({ present: true }));
  shell.onIpc("qel/access.check", () => ({ verdict, detail: "нет связи" }));
  shell.onIpc("qel/keychain.store", (e: any) => (calls.push(`store ${e.payload.purpose}::${e.payload.account}`), { stored: true, alias: `com.qel.default.${e.payload.purpose}::${e.payload.account}` }));
  shell.onIpc("qel/keychain.delete", (e: any) => (calls.push(`delete ${e.payload.purpose}::${e.payload.account}`), { deleted: true }));
  shell.onIpc("qel/profile.set_infobase_admin", (e: any) => (calls.push(`admin ${e.payload.infobase_admin_user}`), adminAnswer));
  shell.onIpc("qel/profile.set_infobase_db", (e: any) => (calls.push(`db ${JSON.stringify(e.payload)}`), dbAnswer));
  shell.onIpc("qel/db.odbc_drivers", () => ({ drivers: ["ODBC Driver 18 for SQL Server"], listed: true, automatic: "ODBC Driver 18 for SQL Server" }));
});

async function open() {
  await act(async () => void render(<BasesTab />));
  return screen.getByRole("article", { name: "ERP" });
}

async function saveAdmin(user: string) {
  const row = await open();
  const line = within(row).getByRole("group", { name: "Администратор 1С" });
  fireEvent.change(within(line).getByLabelText("Пользователь 1С"), { target: { value: user } });
  fireEvent.change(within(line).getByLabelText("Пароль"), { target: { value: "Pw-9" } });
  await act(async () => void fireEvent.click(within(line).getByRole("button", { name: "Записать администратора" })));
  return line;
}

describe("own accounts of an infobase", () => {
  it("the same administrator again: a refused write leaves the stored password as it was", async () => {
    adminAnswer = { updated: false, code: "write_failed", detail: "профиль не записался: Pw-9" };
    const line = await saveAdmin("adm");
    expect(calls).toEqual(["admin adm"]);
    expect(within(line).getByRole("alert").textContent).toBe("Администратор не записался: профиль не записался: скрыто");
  });

  it("a new administrator the executor refuses is taken back from the store", async () => {
    adminAnswer = { updated: false, code: "invalid_admin", detail: "нет" };
    await saveAdmin("boss");
    expect(calls).toEqual(["store base-erp-ib::boss", "admin boss", "delete base-erp-ib::boss"]);
  });

  it("the same administrator accepted: the write goes first, then the new password", async () => {
    await saveAdmin("adm");
    expect(calls).toEqual(["admin adm", "store base-erp-ib::adm"]);
  });

  it("a DBMS user with '=' is refused before anything is sent", async () => {
    const row = await open();
    const line = within(row).getByRole("group", { name: "СУБД" });
    fireEvent.click(within(line).getByRole("checkbox", { name: "по умолчанию" }));
    fireEvent.change(within(line).getByLabelText("Пользователь СУБД"), { target: { value: "a=b" } });
    fireEvent.change(within(line).getByLabelText("Пароль СУБД"), { target: { value: "p" } });
    await act(async () => void fireEvent.click(within(line).getByRole("button", { name: "Записать учётные данные" })));
    expect(within(line).getByRole("alert").textContent).toBe("Пользователь СУБД длиннее 128 знаков или содержит запрещённые знаки: ; { } =");
    expect(calls).toEqual([]);
  });
});

describe("the same own DBMS user again", () => {
  it.each([
    [true, ["db", "store base-erp-db::reader"]],
    [false, ["store base-erp-db::reader", "db"]],
  ])("with its record in the store %s", async (present, order) => {
    shell.onCommand("profile_get", () => ({
      commit_state: "committed",
      profile: {
        tenant_id: "default",
        extra: { infobases: [{ id: "erp", name: "ERP", db_name: "erp", db_user_alias: "reader", db_password_alias: "com.qel.default.base-erp-db::reader" }] },
      },
    }));
    shell.onIpc("qel/keychain.has", (e: any) => ({ present: e.payload.purpose === "base-erp-db" ? present : true }));
    const row = await open();
    const line = within(row).getByRole("group", { name: "СУБД" });
    fireEvent.click(within(line).getByRole("checkbox", { name: "по умолчанию" }));
    fireEvent.change(within(line).getByLabelText("Пользователь СУБД"), { target: { value: "reader" } });
    fireEvent.change(within(line).getByLabelText("Пароль СУБД"), { target: { value: "Pw-1" } });
    await act(async () => void fireEvent.click(within(line).getByRole("button", { name: "Записать учётные данные" })));
    expect(calls.map((c) => (c.startsWith("db ") ? "db" : c))).toEqual(order);
  });
});

describe("the DBMS connection dialog", () => {
  async function openDialog() {
    const row = await open();
    await act(async () => void fireEvent.click(within(row).getByRole("button", { name: "Подключение к СУБД" })));
    return screen.getByRole("dialog", { name: "Подключение к СУБД" });
  }

  it("a refused connection takes back the password stored for it", async () => {
    dbAnswer = { updated: false, code: "invalid_db_server", detail: "сервер не тот" };
    const d = await openDialog();
    fireEvent.change(within(d).getByLabelText("Сервер"), { target: { value: "sql-02" } });
    fireEvent.change(within(d).getByLabelText("Пользователь"), { target: { value: "reader2" } });
    fireEvent.change(within(d).getByLabelText("Пароль"), { target: { value: "Pw-7" } });
    await act(async () => void fireEvent.click(within(d).getByRole("button", { name: "Сохранить" })));
    expect(calls[0]).toBe("store base-erp-db::reader2");
    expect(calls[2]).toBe("delete base-erp-db::reader2");
    expect(within(d).getByRole("alert").textContent).toBe("Не записано: сервер не тот");
  });

  it("an unverified check still saves and keeps the dialog open with its note", async () => {
    verdict = "unverified";
    const d = await openDialog();
    fireEvent.change(within(d).getByLabelText("Порт"), { target: { value: "1434" } });
    await act(async () => void fireEvent.click(within(d).getByRole("button", { name: "Сохранить" })));
    expect(JSON.parse(calls[0].slice(3))).toMatchObject({ infobase_id: "erp", db_port: 1434, db_manual: true });
    expect(within(d).getByRole("status").textContent).toBe(
      "Записано. Проверить учётную запись подключением к СУБД базы не удалось: нет связи. Если сведения из СУБД этой базы не пойдут — дело может быть в ней.",
    );
  });

  it("a port of 0 is refused and Escape closes the dialog", async () => {
    const d = await openDialog();
    fireEvent.change(within(d).getByLabelText("Порт"), { target: { value: "0" } });
    expect(within(d).getByText("Порт — целое число от 1 до 65535.")).toBeTruthy();
    const save = within(d).getByRole("button", { name: "Сохранить" });
    expect(save.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(save);
    expect(within(d).getByText("Порт — целое число от 1 до 65535.")).toBeTruthy();
    fireEvent.keyDown(d, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
