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

const sourcesSetup = `${signedIn}
  const c = window.__qelFake;
  c.ipc["qel/advisory.latest"] = { record: null };
  c.ipc["qel/collector.status"] = { task: { installed: false }, executable_found: true };
  c.ipc["qel/setup.needs"] = ${JSON.stringify({
    items: [
      {
        id: "query_store",
        title: "Хранилище запросов",
        state: "needs_enable",
        summary: "Выключено у одной базы из двух.",
        step_ids: ["qs"],
        bases: [
          { id: "erp", name: "ERP", db_name: "erp]main", db_server: "sql-01", state: "needs_enable", summary: "Хранилище запросов выключено.", step_id: "qs" },
          { id: "hr", name: "Кадры", db_name: "hr", db_server: "sql-01", state: "enabled", summary: "", step_id: "qs" },
        ],
      },
      { id: "techlog", title: "Технологический журнал", state: "enabled", summary: "Журнал пишется.", step_ids: [], bases: [], techlog: { checking: false, directory: "D:\\1c\\tj" } },
    ],
    steps: [
      {
        id: "qs", item: "query_store", title: "Включить хранилище запросов", why: "Чтобы видеть тяжёлые запросы.", cost: "Немного места в базе.",
        action: { mcp_id: "1c-db-mssql" }, rights: { description: "Нужен владелец базы.", asks_password: true },
        what_changes: ["ALTER DATABASE [<имя базы>] SET QUERY_STORE = ON"], how_to_undo: "SET QUERY_STORE = OFF", how_to_verify: "sys.database_query_store_options",
        commands: { apply: [], undo: [], verify: [] },
      },
    ],
    changes: [{ id: "c1", step_id: "qs", target: "hr", state: "applied", applied_at: "2026-12-18T08:00:00Z" }],
  })};
  c.ipc["qel/setup.apply"] = { outcome: "failed", summary: "Хранилище запросов базы erp]main не включилось: нет прав." };
  c.ipc["qel/profile.techlog_index_status"] = ${JSON.stringify({
    ok: true, path: "D:\\qel\\techlog.idx", file_bytes: 900 * 1048576, code: null, detail: null, used_bytes: 700 * 1048576, oldest_hour: null,
    depth_days: 12.4, max_bytes: 2048 * 1048576, measured_at: null, volume_free_bytes: 80 * 1024 * 1048576, volume_total_bytes: 250 * 1024 * 1048576,
    techlog_history_depth_days: 30, cleared_at: null, heavy_window: { mode: "hours", start: "22:00", end: "06:00" }, compaction: null,
  })};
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

  it("the data-sources tab walks a change through the administrator form", async () => {
    const page = await openWithFakeShell(browser, site.url, sourcesSetup);
    await page.getByRole("button", { name: "Настройки" }).first().click();
    await page.getByRole("tab", { name: "Источники данных" }).click();
    const panel = page.getByRole("tabpanel", { name: "Источники данных" });
    const card = panel.getByRole("article", { name: "Хранилище запросов" });
    await card.getByRole("button", { name: "Показать инструкцию" }).click();
    await card.getByText("ALTER DATABASE [erp]]main] SET QUERY_STORE = ON").waitFor();
    await card.getByRole("button", { name: "Настроить: ERP" }).click();
    const form = card.getByRole("group", { name: "Вход администратора" });
    await form.getByLabel("Пользователь").fill(" sa ");
    await form.getByLabel("Пароль").fill("Adm-1");
    await form.getByRole("button", { name: "Настроить" }).click();
    await card.getByText("Хранилище запросов базы erp]main не включилось: нет прав.").waitFor();
    const sent = await fake<any>(page, "return window.__qelFake.sent.find((e) => e.type === 'qel/setup.apply').payload");
    expect(sent).toEqual({ step_id: "qs", target: "erp", params: {}, admin: { login: "sa", password: "Adm-1" } });
    await panel.getByRole("article", { name: "Технологический журнал" }).getByText("Размер индекса: 900 МБ").waitFor();
    await card.scrollIntoViewIfNeeded();
    await shoot(page, "settings-sources");
    await page.context().close();
  });

  it("the data-sources tab's «Проверить снова» is a button of its own width", async () => {
    const page = await openWithFakeShell(browser, site.url, sourcesSetup);
    await page.getByRole("button", { name: "Настройки" }).first().click();
    await page.getByRole("tab", { name: "Источники данных" }).click();
    const panel = page.getByRole("tabpanel", { name: "Источники данных" });
    await panel.getByRole("article", { name: "Хранилище запросов" }).waitFor();
    const again = panel.getByRole("button", { name: "Проверить снова" });
    await again.scrollIntoViewIfNeeded();
    await shoot(page, "settings-sources-check-again");
    const button = (await again.boundingBox())!;
    const tab = (await panel.locator(".sources-tab").boundingBox())!;
    expect(button.width).toBeLessThan(tab.width / 3);
    expect(button.x).toBeCloseTo(tab.x, 0);
    await page.context().close();
  });
});
