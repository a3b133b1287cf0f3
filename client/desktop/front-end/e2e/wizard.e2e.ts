import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { brokenWords, wordsOf } from "./lines";
import { launchBrowser, openWithFakeShell, serveBuiltPage, shoot, type StaticPage } from "./harness";
import { firstRun } from "./wizardFixtures";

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
const sentOf = (page: Page, type: string) =>
  fake<any[]>(page, `return window.__qelFake.sent.filter((e) => e.type === ${JSON.stringify(type)}).map((e) => e.payload)`);
const patches = (page: Page) => fake<any[]>(page, "return window.__qelFake.patches");

async function fillForm(page: Page) {
  const form = page.getByRole("form", { name: "Минимальный ввод" });
  await form.waitFor();
  await form.getByLabel("Адрес кластера").fill("srv-1c:1545");
  await form.getByLabel("Логин администратора кластера").fill("adm");
  await form.getByLabel("Пароль администратора кластера").fill("Cl-pass-1");
  await form.getByRole("radio", { name: "У меня Windows" }).check();
  await form.getByLabel("WinRM-логин").fill("qel_monitor");
  await form.getByLabel("WinRM-пароль").fill("Wr-pass-2");
  await form.getByLabel("Логин", { exact: true }).fill("reader");
  await form.getByLabel("Пароль", { exact: true }).fill("Db-pass-3");
  return form;
}

describe("the environment wizard in chromium", () => {
  it("walks from the welcome to a committed profile", async () => {
    const page = await openWithFakeShell(browser, site.url, firstRun, { clock: true });
    const steps = page.getByRole("complementary", { name: "Ход первой настройки" });
    await page.getByRole("button", { name: "Понятно, поехали" }).waitFor();
    expect(await steps.textContent()).toContain("Шаг 1 из 6: Знакомство");
    await shoot(page, "wizard-welcome");
    await page.getByRole("button", { name: "Понятно, поехали" }).click();
    await page.getByRole("heading", { name: "Минимальный ввод" }).waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Минимальный ввод");

    const form = await fillForm(page);
    await form.getByLabel("Адрес кластера").fill("http://srv-1c");
    await form.getByRole("button", { name: "Поехали, ищи" }).click();
    await form.getByText("Адрес без http(s):// — только host или host:port, например srv-1c:1545.").waitFor();
    await form.getByLabel("Адрес кластера").scrollIntoViewIfNeeded();
    await shoot(page, "wizard-minimal-input-refused");
    expect(await sentOf(page, "qel/autodetect.run")).toEqual([]);
    await form.getByLabel("Адрес кластера").fill("srv-1c:1545");
    await form.getByRole("button", { name: "Поехали, ищи" }).click();

    const running = page.getByRole("region", { name: "Автоопределение среды" });
    await running.getByText("Подключение к кластеру 1С").waitFor();
    expect(await running.textContent()).toContain("выполняется…");
    // The aliases reached the profile before the secrets were stored.
    expect((await patches(page))[0].extra).toEqual({
      db_password_alias: "com.qel.default.db-password::reader",
      cluster_password_alias: "com.qel.default.cluster-password::adm",
      infobase_password_alias: "com.qel.default.infobase-password::adm",
      winrm_password_alias: "com.qel.default.winrm-password::qel_monitor",
    });
    const run = (await sentOf(page, "qel/autodetect.run"))[0];
    expect(run).toMatchObject({
      cluster_admin: { login: "adm", password: "Cl-pass-1" },
      infobase_admin: { login: "adm", password: "Cl-pass-1" },
      os: { winrm_login: "qel_monitor", winrm_password: "Wr-pass-2" },
      server_os: "windows",
    });
    await page.clock.runFor(750);
    await running.getByText("Доступ к СУБД").waitFor();
    await shoot(page, "wizard-autodetect");
    await page.clock.runFor(750);

    const review = page.getByRole("region", { name: "Подтверждение найденного" });
    await review.waitFor();
    expect(await review.textContent()).toContain("Соединение отклонено. Проверь, что порт открыт, фаервол не блокирует.");
    await shoot(page, "wizard-review");
    // Only a run wider than its column breaks: every ordinary word of the review stays whole.
    const words = wordsOf([await review.evaluate((el) => (el as HTMLElement).innerText)]).filter((w) => w.length < 25);
    // The step opens at its heading.
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Вот что я нашёл");
    for (const width of [800, 1024, 1280]) {
      await page.setViewportSize({ width, height: 720 });
      expect(await brokenWords(review, ".review-value", words), `at ${width}`).toEqual([]);
      // It fits its box: nothing scrolls sideways, every «исправить» is in
      // view and every badge keeps one line.
      const fit = await page.locator(".wizard-main").evaluate((main) => {
        const right = main.getBoundingClientRect().right;
        return {
          scrolls: main.scrollWidth > main.clientWidth,
          cut: [...main.querySelectorAll(".review-line .link-like")].filter((b) => b.getBoundingClientRect().right > right).length,
          wrapped: [...main.querySelectorAll(".review-line .badge")].filter((b) => b.getClientRects().length > 1 || b.getBoundingClientRect().height > 2 * parseFloat(getComputedStyle(b).fontSize) + 8).map((b) => b.textContent),
        };
      });
      expect(fit, `at ${width}`).toEqual({ scrolls: false, cut: 0, wrapped: [] });
      await shoot(page, `wizard-review-${width}`);
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    await review.getByRole("radio", { name: /УТ Тестовая копия/ }).check();
    await review.getByText("Подключение к СУБД и чтение журнала регистрации проверяли только у базы «УТ Склад» — у выбранной они не проверены.").waitFor();
    expect((await patches(page)).at(-1).extra).toMatchObject({ chat_infobase_id: "b2", dbms_version: "", dbms_read_only_ok: false });
    await review.getByRole("radio", { name: /УТ Склад/ }).check();
    const fix = review.getByRole("button", { name: "исправить: Путь к технологическому журналу" });
    await fix.click();
    await review.getByLabel("Значение поля «Путь к технологическому журналу»").fill("  D:\\logs\\tj  ");
    // By keys: «Сохранить» follows the field, and the closed editor gives the focus back to «исправить».
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    expect((await patches(page)).at(-1).extra.techlog_dir).toBe("D:\\logs\\tj");
    await shoot(page, "wizard-review-edited");
    expect(await fix.evaluate((el) => el === document.activeElement)).toBe(true);

    await page.getByRole("button", { name: "Определить дополнительные возможности" }).click();
    const caps = page.getByRole("region", { name: "Дополнительные возможности" });
    await caps.getByRole("article", { name: "Метаданные в git" }).waitFor();
    await caps.getByRole("article", { name: "Метаданные в git" }).getByRole("button", { name: "Не нужно" }).focus();
    await page.keyboard.press("Space");
    await caps.getByText("не нужно", { exact: true }).waitFor();
    await shoot(page, "wizard-capabilities");
    // The mark takes no focus: it goes on to the next block's first button, else to «Готово».
    const focusedAt = () => page.evaluate(() => [document.activeElement?.closest("article")?.getAttribute("aria-label"), document.activeElement?.textContent]);
    expect(await focusedAt()).toEqual([await caps.getByRole("article").nth(1).getAttribute("aria-label"), "Поставлю сейчас"]);
    expect(await sentOf(page, "qel/advisory.record")).toEqual([{ capability: "git_for_metadata", decision: "declined" }]);
    await caps.getByRole("button", { name: "Готово" }).click();

    await page.getByRole("button", { name: "Всё верно, дальше" }).click();
    const survey = page.getByRole("form", { name: "Опрос по неотвеченным секциям" });
    await survey.waitFor();
    await survey.getByLabel("Дополнительно").fill("  индекс техжурнала на диске E  ");
    await shoot(page, "wizard-survey");
    await survey.getByRole("button", { name: "Дальше" }).click();
    expect((await patches(page)).at(-1).extra.section_survey).toEqual({ other: "индекс техжурнала на диске E" });

    const details = page.getByRole("form", { name: "Детали среды" });
    await details.waitFor();
    await details.getByRole("group", { name: "Подсказки: имя среды" }).getByRole("button", { name: "УТ Склад на srv-1c" }).click();
    await details.getByRole("group", { name: "Подсказки: назначение базы «УТ Тестовая копия»" }).getByRole("button", { name: "Тестовая" }).click();
    expect(await details.getByRole("checkbox", { name: "Собирать отчёты по базе «УТ Тестовая копия»" }).isChecked()).toBe(false);
    expect(await details.getByRole("checkbox", { name: "Собирать отчёты по базе «УТ Склад»" }).isChecked()).toBe(true);
    await shoot(page, "wizard-details");
    await details.getByRole("button", { name: "Всё верно, дальше" }).click();

    await page.getByRole("heading", { name: "Готово — профиль собран." }).waitFor();
    await shoot(page, "wizard-done");
    await page.getByRole("button", { name: "Начать работу" }).click();
    await page.getByRole("region", { name: "Главный чат" }).waitFor();
    expect(await fake<boolean>(page, "return window.__qelFake.committed")).toBe(true);
    const last = (await patches(page)).at(-1).extra;
    expect(last).toMatchObject({
      environment_name: "УТ Склад на srv-1c",
      server_os: "windows",
      winrm_host: "srv-1c",
      winrm_user: "qel_monitor",
      rac_path: "C:\\Program Files\\1cv8\\8.3.24.1548\\bin\\rac.exe",
      onec_cluster_port: "1541",
      dbms_kind: "MSSQLServer",
      cluster_admin_user: "adm",
    });
    expect(last.infobases.map((b: any) => [b.id, b.purpose, b.in_reports])).toEqual([
      ["b1", "", true],
      ["b2", "Тестовая", false],
    ]);
    await page.context().close();
  });

  it("stays on the last step when the commit is refused", async () => {
    const page = await openWithFakeShell(browser, site.url, firstRun, { clock: true });
    await fake(page, `window.__qelFake.commands.profile_commit = () => { throw new Error("profile not initialized"); };`);
    await page.getByRole("button", { name: "Понятно, поехали" }).click();
    await (await fillForm(page)).getByRole("button", { name: "Поехали, ищи" }).click();
    await page.getByRole("region", { name: "Автоопределение среды" }).waitFor();
    await page.clock.runFor(1500);
    await page.getByRole("region", { name: "Подтверждение найденного" }).waitFor();
    await page.getByRole("button", { name: "Всё верно, дальше" }).click();
    await page.getByRole("button", { name: "Дальше" }).click();
    await page.getByRole("form", { name: "Детали среды" }).getByRole("button", { name: "Всё верно, дальше" }).click();
    await page.getByRole("button", { name: "Начать работу" }).click();
    await page.getByRole("alert").getByText("profile not initialized").waitFor();
    expect(await page.getByRole("region", { name: "Главный чат" }).count()).toBe(0);
    await page.context().close();
  });

  it("cancels a running detection and waits for the reset before the next start", async () => {
    const page = await openWithFakeShell(browser, site.url, firstRun, { clock: true });
    await fake(page, `
      const f = window.__qelFake;
      f.ipc["qel/autodetect.cancel"] = {};
      f.ipc["qel/autodetect.reset"] = () => new Promise((ok) => { f.finishReset = () => ok({}); });
    `);
    await page.getByRole("button", { name: "Понятно, поехали" }).click();
    await (await fillForm(page)).getByRole("button", { name: "Поехали, ищи" }).click();
    await page.getByRole("button", { name: "Отменить" }).click();
    const form = page.getByRole("form", { name: "Минимальный ввод" });
    expect(await form.getByLabel("WinRM-логин").inputValue()).toBe("qel_monitor");
    await form.getByRole("button", { name: "Поехали, ищи" }).click();
    // The new start writes nothing while the reset still runs.
    expect(await patches(page)).toHaveLength(1);
    expect(await sentOf(page, "qel/autodetect.run")).toHaveLength(1);
    await fake(page, "window.__qelFake.finishReset()");
    await page.getByRole("region", { name: "Автоопределение среды" }).waitFor();
    expect(await sentOf(page, "qel/autodetect.run")).toHaveLength(2);
    await page.context().close();
  });
});
