import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, openWithFakeShell, serveBuiltPage, shoot, type StaticPage } from "./harness";
import { signedIn } from "./fixtures";

let browser: Browser;
let site: StaticPage;

beforeAll(async () => {
  browser = await launchBrowser();
  site = await serveBuiltPage();
});

afterAll(async () => {
  await site?.close();
  await browser?.close();
});

const fake = <T>(page: Page, script: string) => page.evaluate(new Function(script) as () => T);

// A committed profile whose WinRM password is kept under an alias, with a
// store that knows the SSH key only under an account the profile never names.
const accessSetup = `${signedIn}
  const a = window.__qelFake;
  a.stored = [];
  a.commands["profile_get"] = {
    commit_state: "committed",
    profile: {
      tenant_id: "default",
      extra: {
        infobases: [{ id: "erp", name: "ERP" }],
        server_os: "windows",
        winrm_host: "srv-1c",
        winrm_user: "mon",
        winrm_password_alias: "com.qel.default.winrm-password::mon",
        cluster_admin_user: "adm",
        cluster_password_alias: "com.qel.default.cluster-password::adm",
        ssh_user: "root",
      },
    },
  };
  a.ipc["qel/keychain.has"] = (p) => ({ present: p.purpose !== "cluster-password" });
  a.ipc["qel/keychain.store"] = (p) => { a.stored.push(p.purpose); return { stored: true, alias: "x" }; };
  a.ipc["qel/access.check"] = { verdict: "rejected", detail: "неверное имя пользователя или пароль" };
  a.commands["profile_set_secret_alias"] = () => { throw new Error("профиль занят другой записью"); };
`;

const roleOf = (over: Record<string, unknown> = {}) => ({ own: false, state: "ok", user: null, windows_auth: false, detail: null, checked_at: null, ...over });

const basesSetup = `${signedIn}
  const b = window.__qelFake;
  b.deleted = [];
  b.commands["profile_get"] = {
    commit_state: "committed",
    profile: {
      tenant_id: "default",
      extra: {
        dbms_kind: "MSSQLServer",
        db_host: "sql-01",
        db_port: 1433,
        infobases: [
          { id: "erp", name: "ERP", db_name: "erp", db_user_alias: "reader", db_password_alias: "com.qel.default.base-erp-db::reader" },
          { id: "hr", name: "Кадры", db_name: "hr" },
        ],
      },
    },
  };
  b.ipc["qel/access.status"] = {
    infobases: [
      { id: "erp", name: "ERP", infobase_admin: ${JSON.stringify(roleOf({ state: "no_rights", detail: "нет прав администратора" }))}, db: ${JSON.stringify(roleOf({ own: true, user: "reader", checked_at: "2026-12-18T09:30:00Z" }))} },
      { id: "hr", name: "Кадры", infobase_admin: ${JSON.stringify(roleOf())}, db: ${JSON.stringify(roleOf({ state: "" }))} },
    ],
    defaults: { infobase_admin: { user: "adm", password_set: true }, db: { user: null, password_set: false } },
  };
  b.ipc["qel/keychain.has"] = { present: true };
  b.ipc["qel/access.check"] = { verdict: "ok", detail: "" };
  b.ipc["qel/db.odbc_drivers"] = { drivers: ["ODBC Driver 18 for SQL Server"], listed: true, automatic: "ODBC Driver 18 for SQL Server" };
  b.ipc["qel/keychain.store"] = (p) => ({ stored: true, alias: "com.qel." + p.tenant_id + "." + p.purpose + "::" + p.account });
  b.ipc["qel/keychain.delete"] = (p) => { b.deleted.push(p.purpose + "::" + p.account); return { deleted: true }; };
  b.ipc["qel/profile.set_infobase_db"] = { updated: false, code: "invalid_db_server", detail: "сервер sql-02 не отвечает" };
`;

describe("settings in chromium", () => {
  it("the access tab refuses what the cluster or the profile refuses and keeps nothing", async () => {
    const page = await openWithFakeShell(browser, site.url, accessSetup);
    await page.getByRole("button", { name: "Настройки" }).first().click();
    await page.getByRole("tab", { name: "Доступы" }).click();
    const panel = page.getByRole("tabpanel", { name: "Доступы" });
    const clusterRow = panel.getByRole("region", { name: "Пароль администратора кластера 1С" });
    await clusterRow.getByText("не задан").waitFor();
    await panel.getByText("Ещё", { exact: true }).click();
    const ssh = panel.getByRole("region", { name: "Ключ SSH к серверу 1С" });
    expect(await ssh.getByText("задан, но программа о нём не знает").count()).toBe(1);

    await clusterRow.getByLabel("Новый пароль").fill("Wrong-1");
    await clusterRow.getByRole("button", { name: "Сохранить" }).click();
    await clusterRow
      .getByText(
        "Кластер 1С не принял эту учётную запись: неверное имя пользователя или пароль. Ничего не сохранено — исправьте логин или пароль и попробуйте ещё раз.",
      )
      .waitFor();

    await ssh.getByLabel("Новый ключ").fill("-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----");
    await ssh.getByRole("button", { name: "Сохранить" }).click();
    await ssh.getByText("Сохранить не удалось: профиль занят другой записью").waitFor();
    expect(await fake<string[]>(page, "return window.__qelFake.stored")).toEqual([]);
    await clusterRow.scrollIntoViewIfNeeded();
    await shoot(page, "settings-access-refused");
    await page.context().close();
  });

  it("the infobase tab and its DBMS dialog show the executor's refusals", async () => {
    const page = await openWithFakeShell(browser, site.url, basesSetup);
    await page.getByRole("button", { name: "Настройки" }).first().click();
    await page.getByRole("tab", { name: "Доступ к базам" }).click();
    const panel = page.getByRole("tabpanel", { name: "Доступ к базам" });
    await panel.getByText("Баз: 2, с отказом: 1, со своей учёткой: 1.").waitFor();
    const erp = panel.getByRole("article", { name: "ERP" });
    await shoot(page, "settings-bases");
    await erp.getByRole("button", { name: "Подключение к СУБД" }).click();
    const dialog = page.getByRole("dialog", { name: "Подключение к СУБД" });
    await dialog.getByText("Драйверов SQL Server на этом компьютере: 1.").waitFor();
    await dialog.getByLabel("Сервер", { exact: true }).fill("sql-02");
    await dialog.getByLabel("Пользователь", { exact: true }).fill("reader2");
    await dialog.getByLabel("Пароль", { exact: true }).fill("Pw-7");
    await dialog.getByRole("button", { name: "Сохранить" }).click();
    await dialog.getByText("Не записано: сервер sql-02 не отвечает").waitFor();
    await shoot(page, "settings-db-dialog-refused");
    expect(await fake<string[]>(page, "return window.__qelFake.deleted")).toEqual(["base-erp-db::reader2"]);
    await page.keyboard.press("Escape");
    expect(await dialog.count()).toBe(0);
    await page.context().close();
  });
});
