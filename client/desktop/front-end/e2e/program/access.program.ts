// Access checks through the real program: the default DBMS account of the
// infobase tab checked by a 1c-db-pg that really signs in to PostgreSQL,
// the cluster administrator's password of the access tab, and the stored
// outcome shown again after a restart.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, openProgramPage, paths, shoot, startPostgres, startProgram, type Postgres, type Program } from "./road";
import { FakeService } from "./service";

const accessKey = "qelRoad02." + "Zy9Xw8Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0Fe";
const login = "qel_road";
const right = "Road-Right-Pl4nted";
const wrong = "Road-Wrong-Pl4nted";
const baseId = "7d1c0f4e-5b6a-4c3d-8e2f-0a1b2c3d4e5f";

// The DBMS servers the program starts sign in for real; the cluster fake
// answers its built-in listing.
const toolScript = {
  tools: {
    "test.connect_db": { pg_connect: true },
    "qel/odbc_drivers": {
      structured: { drivers: ["ODBC Driver 18 for SQL Server", "bad;name"], listed: true, automatic: "ODBC Driver 18 for SQL Server" },
    },
  },
};

const profile = (port: number) => ({
  tenant_id: "default",
  ws_endpoint: "wss://assistant.invalid/ws/session",
  api_key_alias: "com.qel.default.api-key::primary",
  extra: {
    environment_name: "Склад",
    cluster_id: "cl-1",
    cluster_address: "srv-1c",
    cluster_admin_user: "adm",
    dbms_kind: "PostgreSQL",
    db_host: "127.0.0.1",
    db_port: port,
    infobases: [{ id: baseId, name: "Склад", db_name: "postgres" }],
  },
});

const invoke = (page: Page, command: string, args: object) =>
  page.evaluate(([c, a]) => (window as any).qelShell.invoke(c, a), [command, args] as const);

describe("access checks through qel-desktop", () => {
  let service: FakeService;
  let program: Program;
  let postgres: Postgres;
  let browser: Browser;
  let page: Page;

  const open = async () => {
    page = await openProgramPage(browser, program.url, 900);
  };
  const basesPanel = async () => {
    await page.getByRole("button", { name: "Настройки" }).first().click();
    await page.getByRole("tab", { name: "Доступ к базам" }).click();
    return page.getByRole("tabpanel", { name: "Доступ к базам" });
  };
  const checkBase = async () => {
    const panel = page.getByRole("tabpanel", { name: "Доступ к базам" });
    const row = panel.getByRole("article", { name: "Склад" });
    const dbLine = row.getByRole("group", { name: "СУБД" });
    if ((await dbLine.count()) === 0) await row.getByRole("button", { name: "Подробнее" }).click();
    await dbLine.getByRole("button", { name: "Проверить" }).click();
    await dbLine.getByRole("button", { name: "Проверить" }).waitFor();
    return dbLine;
  };

  beforeAll(async () => {
    postgres = await startPostgres(login, right);
    service = await FakeService.start(paths().assistant);
    program = await startProgram(`${service.url}/session`, toolScript);
    browser = await launchBrowser();
    await open();
    await page.getByRole("form", { name: "Форма входа" }).waitFor();
    await page.getByLabel("API-ключ").fill(accessKey);
    await page.getByRole("button", { name: "Войти в 1С Кел" }).click();
    await page.getByRole("form", { name: "Форма входа" }).waitFor({ state: "detached" });
    await invoke(page, "profile_set", { patch: profile(postgres.port) });
    await invoke(page, "profile_commit", {});
    await page.reload();
  });

  afterAll(async () => {
    await browser?.close();
    await program?.stop();
    await service?.stop();
    await postgres?.end();
  });

  it("PostgreSQL itself refuses a wrong default password and takes the right one", async () => {
    const panel = await basesPanel();
    const defaults = panel.getByRole("region", { name: "СУБД по умолчанию" });
    await defaults.getByRole("button", { name: "Задать" }).click();
    await defaults.getByLabel("Пользователь").fill(login);
    await defaults.getByLabel("Пароль").fill(wrong);
    await defaults.getByRole("button", { name: "Проверить и записать" }).click();
    const refused = defaults.getByText(/^Не записано: СУБД базы не приняла эту учётную запись: .*password authentication failed/);
    await refused.waitFor();
    await refused.scrollIntoViewIfNeeded();
    await shoot(page, "access-1-db-password-rejected");

    await defaults.getByLabel("Пароль").fill(right);
    await defaults.getByRole("button", { name: "Проверить и записать" }).click();
    await defaults.getByText(`Пользователь ${login}, пароль задан.`).waitFor();
    await shoot(page, "access-2-db-password-kept");
  });

  it("a stored check is ok, and unverified while the server is stopped", async () => {
    let line = await checkBase();
    await line.getByText("проверено, вход есть").waitFor();
    await line.scrollIntoViewIfNeeded();
    await shoot(page, "access-3-db-check-ok");

    await postgres.pause();
    try {
      line = await checkBase();
      await line.getByText("проверить не удалось").waitFor();
      await shoot(page, "access-4-db-check-unverified");
    } finally {
      await postgres.resume();
    }
  });

  it("the DBMS dialog lists the SQL Server drivers the adapter names, the bad one left out", async () => {
    const row = page.getByRole("tabpanel", { name: "Доступ к базам" }).getByRole("article", { name: "Склад" });
    await row.getByRole("group", { name: "СУБД" }).getByRole("button", { name: "Подключение к СУБД" }).click();
    const dialog = page.getByRole("dialog", { name: "Подключение к СУБД" });
    await dialog.getByRole("radiogroup", { name: "Вид СУБД" }).getByLabel("MS SQL Server").check();
    await dialog.getByText("Драйверов SQL Server на этом компьютере: 1.").waitFor();
    await shoot(page, "access-5-odbc-drivers");
    await page.keyboard.press("Escape");
  });

  it("the access tab checks the cluster administrator's password before keeping it", async () => {
    await page.getByRole("tab", { name: "Доступы" }).click();
    const tab = page.getByRole("tabpanel", { name: "Доступы" });
    const row = tab.getByRole("region", { name: "Пароль администратора кластера 1С" });
    await row.getByLabel("Новый пароль").fill("Cluster-Pl4nted");
    await row.getByRole("button", { name: "Сохранить" }).click();
    await row.getByText(/Доступ сохранён|Готово/).first().waitFor();
    await shoot(page, "access-6-cluster-password-kept");
  });

  it("shows the stored outcome after a restart", async () => {
    const dataDir = program.dataDir;
    await page.context().close();
    await program.stop(true);
    program = await startProgram(`${service.url}/session`, toolScript, dataDir);
    await open();
    const panel = await basesPanel();
    const row = panel.getByRole("article", { name: "Склад" });
    await row.getByText("СУБД: не проверено").waitFor();
    await row.scrollIntoViewIfNeeded();
    await shoot(page, "access-7-after-restart");
  });

  it("refreshes the infobase list from the cluster through the real phases", async () => {
    const answer = await page.evaluate(() => {
      const envelope = {
        msg_id: crypto.randomUUID(),
        type: "qel/profile.refresh_infobases",
        session_id: null,
        trace_id: crypto.randomUUID(),
        in_reply_to: null,
        ts: new Date().toISOString().replace(/\.\d{3}Z$/, "Z"),
        payload: {},
      };
      return (window as any).qelShell.invoke("ipc_send", { request: envelope });
    });
    // The fake cluster lists one infobase, whose event log the fake server finds.
    expect(answer.envelope.payload).toEqual({ updated: true, count: 1, with_journal: 1, detail: null });
    await page.reload();
    const panel = await basesPanel();
    const listed = panel.getByRole("article", { name: "buh" });
    await listed.waitFor();
    expect(await panel.getByRole("article", { name: "Склад" }).count()).toBe(0);
    await listed.scrollIntoViewIfNeeded();
    await shoot(page, "access-8-refreshed-list");
  });

  it("leaves no typed password in the program's files and logs, its frame trace or what the service got", async () => {
    const found: string[] = [];
    for (const name of readdirSync(program.dataDir, { recursive: true }) as string[]) {
      const path = join(program.dataDir, name);
      if (!statSync(path).isFile() || name.endsWith("secrets.dat")) continue;
      const text = readFileSync(path).toString("latin1");
      for (const secret of [right, wrong, "Cluster-Pl4nted"]) if (text.includes(secret)) found.push(`${name}: ${secret}`);
    }
    const trace = JSON.stringify(await invoke(page, "qel_debug_copy_trace", {}));
    for (const secret of [right, wrong, "Cluster-Pl4nted"]) if (trace.includes(secret)) found.push(`frame trace: ${secret}`);
    const sent = JSON.stringify(await service.received());
    for (const secret of [right, wrong, "Cluster-Pl4nted"]) if (sent.includes(secret)) found.push(`service: ${secret}`);
    expect(found).toEqual([]);
  });
});
