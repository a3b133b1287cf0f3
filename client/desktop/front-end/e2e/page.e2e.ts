import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, openWithFakeShell, serveBuiltPage, shoot, type StaticPage } from "./harness";
import { accessKey, digest, noKey, renderHints, result, signedIn, turnText } from "./fixtures";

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

const fake = (page: Page, script: string, arg?: unknown) => page.evaluate(new Function("arg", script) as (a: unknown) => unknown, arg);
const lastTrace = (page: Page, type: string) => page.evaluate((t) => (window as any).__qelFake.lastTrace(t), type) as Promise<string>;
const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as any).__qelFake.emit(e, p), [event, payload] as const);

describe("the page in chromium", () => {
  it("signs in with an access key", async () => {
    const page = await openWithFakeShell(browser, site.url, noKey);
    const form = page.getByRole("form", { name: "Форма входа" });
    await form.waitFor();
    const submit = page.getByRole("button", { name: "Войти в 1С Кел" });
    expect(await submit.isDisabled()).toBe(true);
    await page.getByLabel("API-ключ").fill(accessKey);
    expect(await submit.isEnabled()).toBe(true);
    await shoot(page, "sign-in");
    await submit.click();
    await page.getByRole("region", { name: "Главный чат" }).waitFor();
    const sent = (await fake(page, "return window.__qelFake.sent.find((e) => e.type === 'qel/api_key.set').payload")) as any;
    expect(sent).toEqual({ api_key: accessKey });
    await emit(page, "qel://ws-status", "connected");
    await page.getByRole("contentinfo", { name: "Статус" }).getByText("На связи").waitFor();
    await shoot(page, "frame-after-sign-in");
    await page.context().close();
  });

  it("holds a conversation with a tool call", async () => {
    const page = await openWithFakeShell(browser, site.url, signedIn);
    const box = page.getByRole("textbox", { name: "Сообщение пользователя" });
    await box.fill("Почему тормозит проведение реализаций?");
    await box.press("Enter");
    await expect.poll(() => lastTrace(page, "qel/session.start")).toBeTruthy();
    await emit(page, "qel://session/session-started", {
      trace_id: await lastTrace(page, "qel/session.start"),
      session_id: "6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b",
      skill_id: "free_chat",
      render_hints: renderHints,
      skill_version: "1",
    });
    await expect.poll(() => lastTrace(page, "qel/user_message")).toBeTruthy();
    const trace = await lastTrace(page, "qel/user_message");
    await emit(page, "qel://session/activity", { trace_id: trace, tool_name: "blocking_sessions", mcp_id: "1c-rac", timeout_ms: 20000 });
    await page.getByLabel("Ассистент думает").getByText("смотрю блокировки…").waitFor();
    await shoot(page, "conversation-tool-running");
    await emit(page, "qel://session/assistant-turn", { trace_id: trace, session_id: null, text: turnText, result, confirmation: null, ask_input: null });
    const card = page.getByRole("group", { name: "Ответ" });
    await card.waitFor();
    expect(await card.textContent()).toContain("очередь за блокировкой");
    expect(await page.locator(".history img").count()).toBe(0);
    expect(await page.getByRole("link", { name: "документация" }).getAttribute("href")).toBe("https://its.1c.ru/db/v8323doc");
    await shoot(page, "conversation-answer");
    await page.context().close();
  });

  it("asks before a destructive action and answers the executor", async () => {
    const page = await openWithFakeShell(browser, site.url, signedIn);
    await page.getByRole("region", { name: "Главный чат" }).waitFor();
    await emit(page, "qel://confirmation_request", {
      request_id: "0b7f6c1e-2d3a-4b5c-8d9e-0f1a2b3c4d5e",
      mcp_id: "1c-rac",
      tool_name: "restart_rphost",
      human_summary: "Перезапустить рабочий процесс rphost на сервере srv-1c-01 (порт 1560).",
      side_effects: ["Сеансы пользователей на процессе прервутся", "Незаписанные документы потеряются"],
    });
    const dialog = page.getByRole("alertdialog", { name: "Подтвердить разрушительную операцию" });
    await dialog.waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Отмена");
    await shoot(page, "confirmation-dialog");
    await dialog.getByRole("button", { name: "Подтвердить" }).click();
    await dialog.waitFor({ state: "detached" });
    const answer = (await fake(page, "return window.__qelFake.sent.find((e) => e.type === 'confirmation_response').payload")) as any;
    expect(answer).toMatchObject({ request_id: "0b7f6c1e-2d3a-4b5c-8d9e-0f1a2b3c4d5e", confirmed: true });
    await page.context().close();
  });

  it("shows the program log grouped, errors first", async () => {
    const page = await openWithFakeShell(browser, site.url, `${signedIn}\nwindow.__qelFake.commands.qel_program_log_digest = ${JSON.stringify(digest)};`);
    await page.getByRole("button", { name: "Журнал" }).click();
    await page.getByRole("heading", { name: "Журнал программы" }).waitFor();
    const kinds = await page.locator(".log-kind").allTextContents();
    expect(kinds).toEqual(["Ошибка · Окно", "Предупреждение · Сборщик"]);
    await page.getByText("Ещё 21 запись не показано: журнал велик, оставлены самые свежие сбои.").waitFor();
    await page.locator(".log-group summary").first().click();
    await shoot(page, "program-log");
    await page.context().close();
  });

  it("switches the window's look and brightness in the settings", async () => {
    const page = await openWithFakeShell(browser, site.url, signedIn);
    await page.getByRole("button", { name: "Настройки" }).click();
    const drawer = page.getByRole("dialog", { name: "Настройки" });
    await drawer.getByRole("radio", { name: "Бланк" }).check();
    await drawer.getByRole("radio", { name: "Тёмная" }).check();
    await drawer.getByText("Сейчас: Бланк, тёмная.").waitFor();
    expect(await page.evaluate(() => [document.documentElement.dataset.skin, document.documentElement.dataset.theme])).toEqual([
      "blank",
      "dark",
    ]);
    await shoot(page, "settings-appearance-dark");
    await page.reload();
    expect(await page.evaluate(() => localStorage.getItem("qel.skin"))).toBe("blank");
    await page.context().close();
  });

  it("warns about disk space above the sign-in page", async () => {
    const guard = {
      state: "low",
      can_enable: false,
      volume: { mountpoint: "D:", path: "D:\\1c\\techlog", total_mb: 204800, free_mb: 900, alarm_mb: 2048, level: "alarm" },
      moment: {
        id: 3,
        ts: 1766130000,
        state: "switched_off",
        outcome: "",
        detail: null,
        usage: { mountpoint: "D:", paths: [{ what: "techlog", path: "D:\\1c\\techlog", size_bytes: 150 * 1073741824 }, { what: "metrics_store", path: "C:\\qel\\metrics.sqlite", size_bytes: null }], error: null },
        own_store: { error: null, freed_bytes: 52428800, same_volume: true },
      },
    };
    const page = await openWithFakeShell(browser, site.url, `${noKey}\nwindow.__qelFake.ipc["qel/disk_guard.status"] = ${JSON.stringify(guard)};`);
    const banner = page.getByRole("region", { name: "Место на диске" });
    await banner.waitFor();
    expect(await banner.getByRole("heading").textContent()).toContain("Место на диске кончается — техжурнал выключен");
    expect(await banner.textContent()).toContain("На томе D: свободно 900 МБ из 200 ГБ. Порог тревоги — 2 ГБ.");
    await page.getByRole("form", { name: "Форма входа" }).waitFor();
    await shoot(page, "disk-banner-sign-in");
    await page.context().close();
  });

  it("keeps the sidebar's names in the narrowest window", async () => {
    const page = await openWithFakeShell(browser, site.url, signedIn);
    await page.setViewportSize({ width: 800, height: 600 });
    await page.getByRole("region", { name: "Главный чат" }).waitFor();
    const navigation = page.getByRole("navigation", { name: "Навигация" });
    for (const name of ["Новый разговор", "Разговор", "Журнал"]) {
      expect(await navigation.getByRole("button", { name, exact: true }).isVisible()).toBe(true);
    }
    expect(await page.getByRole("heading", { name: "С чего начнём?" }).isVisible()).toBe(true);
    await shoot(page, "frame-narrow");
    await page.context().close();
  });
});
