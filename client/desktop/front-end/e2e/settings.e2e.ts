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
});
