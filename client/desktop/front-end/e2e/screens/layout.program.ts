// The window's layout through the real program at three widths, over a
// collected month with long names and the moment sources the program writes:
// no table cell breaks a word of the page's own texts or of the fixture's
// names, measured from the rendered lines; the review of a long proposal
// is walked with Tab alone; the privacy panel's tabs and confirmations, the
// timeline's moment picker, the norm cards and the dark look's print. The
// steps share one program run and go in order.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Locator, Page } from "playwright-core";
import { accessKey, endRun, launchBrowser, openProgramPage, paths, shoot, startProgram, type Program } from "../program/road";
import { brokenWords as brokenIn, wordsOf } from "../lines";
import { FakeService } from "../program/service";
import { proposeCut, startChat } from "./conversation";
import { collectedWith, frameInPlace, openSavedForPrint, sectionButton, sqlite, wheelTo, withTheme } from "./walk";

const screens = [
  { width: 800, height: 600 },
  { width: 1024, height: 640 },
  { width: 1280, height: 720 },
  { width: 1920, height: 1080 },
];

const bases = ["Бухгалтерия предприятия, корпоративная редакция", "Зарплата и управление персоналом"];
const ownBase = "Бухгалтерия предприятия (копия для проверки обновлений перед переходом)";
const unbroken = "ОшибкаБезПробелов".repeat(12);
// As the program's own writers note them: setup, the server's facts, a database snapshot.
const moments = [
  ["settings_change", "info", "setup", 900, "Изменение настроек: Технологический журнал", "Сделала программа по кнопке «Настроить» с согласия пользователя; «Выключить» вернёт прежнее состояние.", null],
  ["platform_update", "info", "server_facts", 1800, "Платформа 1С обновилась: 8.3.24.1467 → 8.3.25.1286", "Разность суточных снимков: версия платформы работающего кластера сменилась.", null],
  ["db_blocking", "warn", "postgres", 2700, "Блокировки в СУБД: 3 сеансов ждут", `Пояснение: ожидание блокировки ${unbroken}`, ownBase],
] as const;
const sourceLabels = ["настройка программой", "сведения о сервере", "СУБД PostgreSQL"];

// The words no cell may break: the page's own texts and the fixture's names.
const pageTexts = [
  "Открыть расследование", "сервер", "сборщик", "счётчики ОС", "журнал регистрации 1С", ...sourceLabels,
  "settings_change", "platform_update", "db_blocking", "cpu_peak", "memory_low", "self_update",
  "Процессор занят больше 90 %", "Очередь к процессору выросла", "Свободной памяти меньше 1 ГБ",
  "Остальное", "Доля сеансов", "Уровень", "Когда", "Источник", "База", "Код", "Что случилось", "Разбор",
];
const dictionary = wordsOf([...pageTexts, ...bases, ownBase, ...moments.flatMap((m) => [m[4], m[5].replace(unbroken, "")])]);

// A chat answer with a table of the fixture's names.
const chatTable = [
  "Сводка по базам:",
  "",
  "| База | Когда | Что случилось | Ожидание |",
  "|---|---|---|---|",
  `| ${bases[0]} | 28.12.2026 10:05 | Блокировки в СУБД: 3 сеансов ждут | 12,5 с |`,
  `| ${bases[1]} | 28.12.2026 10:20 | ${unbroken} | 3 мин |`,
].join("\n");

const brokenWords = (root: Locator, words: string[]) => brokenIn(root, "td, th, .status-tile-detail", words);

describe("the window's layout over a collected month in qel-desktop", () => {
  let service: FakeService;
  let program: Program;
  let browser: Browser;
  let page: Page;
  let session: string;
  let trace: string;
  const pageErrors: string[] = [];

  beforeAll(async () => {
    service = await FakeService.start(paths().assistant);
    const collected = await collectedWith([bases[0], bases[1]], moments);
    const pseudonyms = Array.from({ length: 300 }, (_, i) => `('host_${i}', 'srv-${i}', 'h${i}', 'host', 'test', '2026-12-01T10:00:00Z', '2026-12-20T10:00:00Z')`);
    sqlite(join(collected.data, "qel.db"), `INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, first_seen_at, last_used_at) VALUES ${pseudonyms.join(", ")};`);
    program = await startProgram(`${service.url}/session`, { server: "generic", tools: {} }, collected.root);
    browser = await launchBrowser();
    page = await openProgramPage(browser, program.url, 720, pageErrors);
    // A long question: «События» scrolls as well.
    const question = ["Покажи базы и запиши длинный разбор.", ...Array.from({ length: 60 }, (_, i) => `Строка вопроса ${i + 1}.`)].join("\n");
    ({ trace, session } = await startChat(page, service, accessKey, question, chatTable));
  });

  afterAll(() => endRun(browser, program, service));

  it("breaks no word inside a table cell at 800, 1024, 1280 and 1920 px, and shows every source in Russian", async () => {
    await withTheme(page, "light");
    for (const { width, height } of screens) {
      await page.setViewportSize({ width, height });

      await sectionButton(page, "Диагностика").click();
      const diagnostics = page.locator("section.diagnostics");
      const table = page.getByRole("region", { name: "Заметные моменты" }).locator("table");
      // In its own column, or under the text where the columns do not fit.
      await table.getByText(sourceLabels[2], { exact: true }).filter({ visible: true }).waitFor();
      await wheelTo(page, diagnostics, table.locator("thead"));
      await frameInPlace(page);
      await shoot(page, `layout-moments-${width}`);
      expect(await brokenWords(table, dictionary), `moments at ${width}`).toEqual([]);
      expect(await brokenWords(page.locator(".status-tiles"), dictionary), `tiles at ${width}`).toEqual([]);
      const sources = await table.locator("tbody tr td:nth-child(3)").allTextContents();
      for (const label of sourceLabels) expect(sources).toContain(label);
      expect(sources.filter((s) => /[A-Za-z]{3,}/.test(s) && !/PostgreSQL/.test(s))).toEqual([]);
      // Whole words wrap inside the section: the table does not widen past it.
      expect(await table.evaluate((el) => el.getBoundingClientRect().right <= el.closest("section.diagnostics")!.getBoundingClientRect().right)).toBe(true);

      await sectionButton(page, "Отчёты").click();
      const reports = page.locator("section.reports");
      await reports.getByText(/^Готов/).first().waitFor({ timeout: 60_000 });
      const infobases = reports.getByRole("region", { name: "Базы" });
      await infobases.locator("table").first().getByText(bases[1]).waitFor();
      await wheelTo(page, reports, infobases.locator("table").first());
      await frameInPlace(page);
      await shoot(page, `layout-bases-${width}`);
      expect(await brokenWords(infobases, dictionary), `«Базы» at ${width}`).toEqual([]);

      await sectionButton(page, "Разговор").click();
      const chat = page.locator(".md-table-box");
      await wheelTo(page, page.getByRole("region", { name: "Главный чат" }), chat);
      await shoot(page, `layout-chat-table-${width}`);
      expect(await brokenWords(chat, dictionary), `chat table at ${width}`).toEqual([]);
      // The unbroken run wraps inside its column instead of widening the table.
      expect(await chat.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    }
    expect(pageErrors).toEqual([]);
  });

  it("walks the review of a long proposal with Tab alone, «Принять» included, and back with Shift+Tab", async () => {
    await page.setViewportSize({ width: 1280, height: 720 });
    await proposeCut(page, service, { trace, session }, "long-page", "Длинная страница", 120);
    await sectionButton(page, "База знаний").click();
    await page.getByTestId("wiki-proposal").filter({ hasText: "Длинная страница" }).getByTestId("wiki-review").click();
    const review = page.getByRole("dialog", { name: "Разбор правки — предложения к базе знаний" });
    const diff = review.locator(".wiki-diff pre");
    await diff.getByText("Строка разбора 120.").waitFor();
    expect(await diff.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);

    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement as HTMLElement;
        return el.getAttribute("aria-label") ?? (el.tagName === "PRE" ? "правка" : (el.textContent ?? "").trim().slice(0, 30));
      });
    await review.getByRole("button", { name: "Закрыть" }).focus();
    const forward: string[] = [await focused()];
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press("Tab");
      const now = await focused();
      if (now === forward[0]) break;
      forward.push(now);
    }
    expect(forward).toEqual(["Закрыть", expect.stringMatching(/Длинная страница/), "правка", "Принять", "Причина отказа", "Отклонить"]);
    const backward: string[] = [await focused()];
    for (let i = 0; i < forward.length; i++) {
      await page.keyboard.press("Shift+Tab");
      backward.push(await focused());
    }
    expect(backward).toEqual(["Закрыть", ...[...forward].reverse()]);
    await shoot(page, "layout-review-tab-walk");
    await page.keyboard.press("Escape");
    await review.waitFor({ state: "detached" });
  });

  it("opens each privacy tab at its top; Escape closes the reset confirmation first; «Отправленное» reads in Russian", async () => {
    await page.getByRole("button", { name: "Что видит сервер" }).click();
    const privacy = page.getByRole("dialog", { name: "Что видит сервер" });
    const body = privacy.locator(".privacy-body");
    await privacy.getByRole("heading", { name: /^Псевдонимы \(\d{3}/ }).waitFor();
    expect(await brokenWords(privacy, dictionary)).toEqual([]);
    await wheelTo(page, body, body.locator("tbody tr").last());
    expect(await body.evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
    await privacy.getByRole("tab", { name: "События" }).click();
    await privacy.getByRole("heading", { name: /^Последние события/ }).waitFor();
    expect(await body.evaluate((el) => [el.scrollTop, el.scrollHeight > el.clientHeight]), await privacy.locator("h3").textContent() ?? "").toEqual([0, true]);
    await privacy.getByRole("tab", { name: "Отправленное" }).click();
    const failed = privacy.getByRole("alert");
    await failed.waitFor();
    expect(await failed.textContent()).toMatch(/^Ошибка загрузки: [^A-Za-z]+$/);
    await shoot(page, "layout-privacy-sent");

    await privacy.getByRole("tab", { name: "Псевдонимы" }).click();
    await privacy.getByRole("heading", { name: /^Псевдонимы \(\d{3}/ }).waitFor();
    expect(await body.evaluate((el) => el.scrollTop)).toBe(0);
    await privacy.getByRole("button", { name: "Сбросить псевдонимы" }).click();
    const confirmation = privacy.getByRole("alertdialog", { name: "Подтверждение сброса псевдонимов" });
    await confirmation.getByRole("button", { name: "Отмена сброса" }).focus();
    await page.keyboard.press("Escape");
    await confirmation.waitFor({ state: "detached" });
    expect(await privacy.isVisible()).toBe(true);
    await page.keyboard.press("Escape");
    await privacy.waitFor({ state: "detached" });
  });

  it("closes the timeline's moment picker when Tab leaves it", async () => {
    const strip = page.getByRole("region", { name: "Лента времени за сутки" });
    const group = strip.getByRole("button", { name: /^Выбрать момент: \d+ · / }).first();
    await group.click();
    const picker = page.getByRole("dialog", { name: "Выбор момента" });
    await picker.waitFor();
    const stops = await picker.getByRole("button").count();
    for (let i = 0; i < stops; i++) await page.keyboard.press("Tab");
    await picker.waitFor({ state: "detached" });
    expect(await picker.count()).toBe(0);
  });

  it("keeps each norm's label beside its field at 1024 px", async () => {
    await page.setViewportSize({ width: 1024, height: 640 });
    await page.getByRole("button", { name: "Настройки" }).click();
    const settings = page.getByRole("dialog", { name: "Настройки" });
    await settings.getByRole("tab", { name: "Нормы показателей" }).click();
    const labels = settings.locator(".norm-card label");
    await labels.first().waitFor();
    const apart = await labels.evaluateAll((all) =>
      all.filter((label) => {
        const input = label.querySelector("input")!.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(label.firstChild!);
        const text = range.getBoundingClientRect();
        return text.bottom <= input.top || text.top >= input.bottom;
      }).length,
    );
    expect(apart).toBe(0);
    // The two buttons of a norm stand apart.
    const gaps = await settings.locator(".norm-actions").evaluateAll((all) =>
      all.map((box) => {
        const [save, reset] = [...box.querySelectorAll("button")].map((b) => b.getBoundingClientRect());
        return reset.left - save.right;
      }),
    );
    expect(gaps.length).toBeGreaterThan(0);
    expect(gaps.filter((gap) => gap < 4)).toEqual([]);
    await shoot(page, "layout-norms-1024");
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
  });

  it("prints from the dark look without the header line and in the light look's colours", async () => {
    const screen = await openSavedForPrint(page, "Для печати");
    // The colours of everything the print shows, in document order.
    const printedColours = async (theme: "light" | "dark") => {
      await withTheme(page, theme);
      const before = await page.evaluate(() => (window as any).printed);
      await screen.getByRole("combobox", { name: "Вид PDF" }).selectOption({ label: "Одна страница" });
      await screen.getByRole("button", { name: "PDF" }).click();
      await expect.poll(() => page.evaluate(() => (window as any).printed), { timeout: 30_000 }).toBe(before + 1);
      await page.emulateMedia({ media: "print" });
      expect(await screen.locator(".report-header-line").isVisible()).toBe(false);
      await screen.locator(".report-period-line").waitFor();
      const colours = await screen.evaluate((section) =>
        [section, ...section.querySelectorAll("*")]
          .filter((el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility === "visible")
          .map((el) => {
            const s = getComputedStyle(el);
            return [s.color, s.backgroundColor, s.borderTopColor, s.borderBottomColor, s.fill, s.stroke].join(" ");
          }),
      );
      await page.screenshot({ path: join(paths().screenshots, `layout-print-${theme}.png`), fullPage: true });
      await page.emulateMedia({ media: "screen" });
      await page.evaluate(() => window.dispatchEvent(new Event("afterprint")));
      return colours;
    };
    const light = await printedColours("light");
    const dark = await printedColours("dark");
    expect(dark.length).toBeGreaterThan(20);
    expect(dark).toEqual(light);
    expect(pageErrors).toEqual([]);
  });
});
