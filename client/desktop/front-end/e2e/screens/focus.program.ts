// The real program over a collected month, by keyboard where a person
// would use it: the sign-in form takes the key where the focus already is,
// first and after «Сменить ключ»; Диагностика names only a series that
// stood beyond its own norm (the store's files changed between the steps);
// a button at work keeps the focus and Escape still closes Настройки; the
// assistant's confirmation gives the focus back to the message box; and
// Отправленное under its load failure shows no count. The steps share one
// program run and go in order.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Locator, Page } from "playwright-core";
import { collectedMonth } from "../program/collected";
import { endRun, launchBrowser, openProgramPage, paths, shoot, signInByKeys, startProgram, type Program } from "../program/road";
import { FakeService } from "../program/service";
import { frameInPlace, sectionButton, sqlite, wheelTo } from "./walk";

// Three hours ago, one hour bucket and its five-minute one: free space of a
// volume that rose (no norm: plain free space) and a disk queue that touched
// its alarm level once, as the collector's series of this machine left
// nothing of their own.
const volumes = (queueMax: number) => `
  DELETE FROM points_raw WHERE series_id IN (SELECT id FROM series WHERE name LIKE 'disk.%');
  DELETE FROM points_1m WHERE series_id IN (SELECT id FROM series WHERE name LIKE 'disk.%');
  DELETE FROM points_5m WHERE series_id IN (SELECT id FROM series WHERE name LIKE 'disk.%');
  DELETE FROM points_1h WHERE series_id IN (SELECT id FROM series WHERE name LIKE 'disk.%');
  INSERT OR IGNORE INTO series (name, unit, source) VALUES ('disk.root.free', 'МБ', 'os_counters'), ('disk.sda.queue', '', 'os_counters');
  ${["points_5m", "points_1h"]
    .map(
      (table) => `
  INSERT INTO ${table} (series_id, ts, min_value, avg_value, max_value, sample_count) SELECT id, (CAST(strftime('%s', 'now') AS INTEGER) / 3600 - 3) * 3600, 55000, 58000, 60996.7, 12
    FROM series WHERE name = 'disk.root.free' AND source = 'os_counters';
  INSERT INTO ${table} (series_id, ts, min_value, avg_value, max_value, sample_count) SELECT id, (CAST(strftime('%s', 'now') AS INTEGER) / 3600 - 3) * 3600, 0, ${queueMax / 2}, ${queueMax}, 12
    FROM series WHERE name = 'disk.sda.queue' AND source = 'os_counters';`,
    )
    .join("")}`;

describe("the focus where a person left it, and the series beyond its norm named, in qel-desktop", () => {
  let service: FakeService;
  let program: Program;
  let browser: Browser;
  let page: Page;
  let store: string;
  const pageErrors: string[] = [];
  const focused = (target: Locator) => target.evaluate((el) => el === document.activeElement);

  beforeAll(async () => {
    service = await FakeService.start(paths().assistant);
    const collected = await collectedMonth();
    store = collected.store;
    sqlite(store, volumes(162));
    program = await startProgram(`${service.url}/session`, { server: "generic", tools: {} }, collected.root);
    browser = await launchBrowser();
    page = await openProgramPage(browser, program.url, 720, pageErrors);
  });

  afterAll(() => endRun(browser, program, service));

  it("opens the sign-in form with the focus in «API-ключ», at the first start and after «Сменить ключ»", async () => {
    for (const when of ["first", "after-change"]) {
      await page.getByRole("form", { name: "Форма входа" }).waitFor();
      await shoot(page, `focus-sign-in-${when}`);
      expect(await focused(page.getByLabel("API-ключ")), when).toBe(true);
      await signInByKeys(page);
      if (when === "first") await page.getByRole("button", { name: "Сменить ключ" }).click();
    }
  });

  it("«Тома» names the disk queue beyond its norm, not the free space that rose; within their norms the volumes say so, in no alarm colour", async () => {
    const diagnostics = page.locator("section.diagnostics");
    const group = page.getByRole("region", { name: "Тома" });
    const disks = page.locator(".status-tile").filter({ hasText: "Диски" });
    const look = async (name: string) => {
      await sectionButton(page, "Диагностика").click();
      await group.locator(".badge").waitFor();
      await wheelTo(page, diagnostics, group);
      await frameInPlace(page);
      await shoot(page, name);
      return { summary: await group.locator(".badge").textContent(), badge: await group.locator(".badge").getAttribute("class") };
    };

    const beyond = await look("focus-volumes-queue-beyond-norm");
    expect(beyond.summary).toMatch(/^Том sda: очередь к диску: поднимался выше нормы, максимум 162 шт в \d\d:\d\d$/);
    expect(beyond.badge).toContain("verdict-alarm");
    expect(await disks.getAttribute("class")).toContain("tone-danger");

    sqlite(store, volumes(1));
    await page.reload();
    const within = await look("focus-volumes-within-norms");
    expect(within).toEqual({ summary: "в норме", badge: "badge verdict-ok" });
    expect(await disks.getAttribute("class")).toContain("tone-neutral");
    expect(await disks.getAttribute("aria-label")).toMatch(/^Диски · весь сервер: в норме, /);
  });

  it("keeps the focus on «Проверить» through the check of a base, and Escape then closes Настройки", async () => {
    await page.getByRole("button", { name: "Настройки" }).click();
    const settings = page.getByRole("dialog", { name: "Настройки" });
    await settings.getByRole("tab", { name: "Доступ к базам" }).click();
    const row = settings.getByRole("article").first();
    const check = row.getByRole("button", { name: "Проверить" });
    await check.focus();
    await page.keyboard.press("Enter");
    await row.getByText(/^1С: не проверено · СУБД: не проверено$/).waitFor({ timeout: 60_000 });
    await shoot(page, "focus-access-after-check");
    expect(await focused(check)).toBe(true);
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
  });

  it("gives the focus back to the message box after «Подтвердить» in the assistant's confirmation", async () => {
    await sectionButton(page, "Разговор").click();
    const box = page.getByRole("textbox", { name: "Сообщение пользователя" });
    await box.click();
    await page.keyboard.type("Запиши разбор в базу знаний");
    await page.keyboard.press("Enter");
    const start = await service.awaitEnvelope("a session start", (e) => e.type === "session_start");
    const session = "c3d4e5f6-0000-4000-8000-000000000085";
    await service.send("session_started", start.trace_id, session, { skill_id: "free_chat", skill_version: "1" });
    const trace = (await service.awaitEnvelope("the user's message", (e) => e.type === "user_message")).trace_id;
    await service.send("tool_call", trace, session, {
      tool_call_id: "write-page",
      mcp_id: "1d-evid",
      tool_name: "wiki.write",
      args: { action: "create", page_id: "focus-page", content: { title: "Разбор", body_compiled: "# Разбор", concept_id: "focus-page", layer: "pattern" }, significance: "low", confidence: "high" },
    });
    const dialog = page.getByRole("alertdialog", { name: "Подтвердить разрушительную операцию" });
    await dialog.waitFor();
    await shoot(page, "focus-confirmation-open");
    await page.keyboard.press("Tab");
    expect(await focused(dialog.getByRole("button", { name: "Подтвердить" }))).toBe(true);
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });
    await service.awaitEnvelope("the tool's answer", (e) => e.payload?.tool_call_id === "write-page");
    await shoot(page, "focus-confirmation-done");
    expect(await focused(box)).toBe(true);
    await service.send("assistant_message", trace, session, { text: "Записал.", result: null, confirmation: null, ask_input: null });
    await page.getByText("Записал.").waitFor();
    expect(await focused(box)).toBe(true);
  });

  it("shows Отправленное's load failure without a count", async () => {
    await page.getByRole("button", { name: "Что видит сервер" }).click();
    const privacy = page.getByRole("dialog", { name: "Что видит сервер" });
    await privacy.getByRole("tab", { name: "Отправленное" }).click();
    const sent = privacy.getByRole("region", { name: "Отправленное" });
    await sent.getByRole("alert").waitFor();
    await shoot(page, "focus-privacy-sent-failed");
    expect(await sent.getByRole("alert").textContent()).toMatch(/^Ошибка загрузки: /);
    expect(await sent.getByText(/Всего:/).count()).toBe(0);
    await page.keyboard.press("Escape");
    await privacy.waitFor({ state: "detached" });
    expect(pageErrors).toEqual([]);
  });
});
