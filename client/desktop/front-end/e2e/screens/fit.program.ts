// The window through the real program over a collected month with the words
// of real data: long infobase names, long codes, a source the page does not
// know, and a chat table with a bare address, a path in backticks, a plan
// hash, two GUIDs and a long header. At 800, 1280 and 1920 px in the four
// looks no section scrolls sideways, no ordinary word breaks and no wrapping
// cell is narrower than eight letters, unless the table could not fit so. Then what the program's failures and slow
// answers look like (the socket to its bridge failing or holding a type),
// an access check that cannot be made, the focus after a confirmation, and
// the full report's PDF. The steps share one program run and go in order.
import { spawnSync } from "node:child_process";
import { mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Locator, Page } from "playwright-core";
import { accessKey, endRun, launchBrowser, paths, shoot, startProgram, type Program } from "../program/road";
import { FakeService } from "../program/service";
import { brokenPieces, brokenWords, narrowCells, wordsOf } from "../lines";
import { runSeparators } from "../../src/widgets/LongRuns";
import { openThroughBridge, type Bridge } from "./bridge";
import { proposeCut, startChat } from "./conversation";
import { collectedWith, frameInPlace, openSavedForPrint, sectionButton, wheelTo, withSkin, withTheme } from "./walk";

const widths = [
  { width: 800, height: 600 },
  { width: 1280, height: 720 },
  { width: 1920, height: 1080 },
];
const looks = [
  ["Лента", "light"],
  ["Лента", "dark"],
  ["Бланк", "light"],
  ["Бланк", "dark"],
] as const;

const bases = ["Бухгалтерия предприятия филиала в Санкт-Петербурге", "Зарплата и управление персоналом (технологический контур)"];
const longCode = "CLUSTER_HEALTH_PROBE_TIMEOUT_EXCEEDED";
const unknownSource = "vendor.monitoring.agent/cluster-health";
// As the program's writers note them, and one from a source it does not know.
const moments = [
  ["hardware_change", "warn", "server_facts", 900, "Оборудование сервера изменилось", "Пояснение: технологический сервер в Санкт-Петербурге получил новый диск", bases[0]],
  [longCode, "error", unknownSource, 1800, "Проверка кластера не ответила", "Пояснение: расследование покажет, какой рабочий процесс не ответил", bases[1]],
  ["settings_change", "info", "setup", 2700, "Изменение настроек: Технологический журнал", "Сделала программа по кнопке «Настроить» с согласия пользователя.", null],
] as const;

const address = "https://srv-1c.spb.example.ru/hs/exchange/v1/sessions?base=buh&mode=full";
// A host with its port: the port «8443/» stays whole where it fits.
const portAddress = "http://srv-1c-app.corp.local:8443/hs/exchange/v1/sessions?base=buh";
const path = "/var/log/1c/techlog/rphost_12345/26122810.log";
const planHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const session = "c3d4e5f6-0000-4000-8000-000000000002";
const connection = "7a1b2c3d-4e5f-4a6b-9c8d-0e1f2a3b4c5d";
const chatTable = [
  "Сводка по сеансам:",
  "",
  "| База | Адрес | Файл | Хеш плана | Сеанс | Соединение | Длительность |",
  "|---|---|---|---|---|---|---|",
  `| ${bases[0]} | ${address} | \`${path}\` | ${planHash} | **${session}** | ${connection} | 12,5 с |`,
  `| ${bases[1]} | ${address.replace("buh", "zup")} | \`${path.replace("12345", "67890")}\` | ${planHash.slice(32)}${planHash.slice(0, 32)} | ${session.replace("0002", "0003")} | ${connection.replace("4c5d", "4c5e")} | **3 мин** |`,
  `| ${bases[0]} | ${portAddress} | \`${path.replace("12345", "24680")}\` | ${planHash} | ${session.replace("0002", "0004")} | ${connection.replace("4c5d", "4c5f")} | **1 мин** |`,
].join("\n");

// The words no cell may break; the long runs may.
const dictionary = wordsOf([
  ...bases,
  ...moments.flatMap((m) => [m[4], m[5].replace("Пояснение: ", "")]),
  "Открыть расследование", "Что случилось", "Разбор", "Источник", "Уровень", "Когда", "База", "Код", "сервер",
  "сведения о сервере", "настройка программой", "hardware_change", "settings_change",
  "Адрес", "Файл", "Хеш плана", "Сеанс", "Соединение", "Длительность",
]).filter((w) => w.length < 25);

type Fit = { scrolls: boolean; broken: string[]; narrow: string[] };

// Whether the table overflows `box` once each of its wrapping cells has
// room for eight letters a line: then narrower cells are the only way it fits.
function cannotFitWider(box: Locator): Promise<boolean> {
  return box.evaluate((el) => {
    const pen = document.createElement("canvas").getContext("2d")!;
    const widened: [HTMLElement, string, string][] = [];
    for (const cell of el.querySelectorAll<HTMLElement>("td, th")) {
      const range = document.createRange();
      range.selectNodeContents(cell);
      const tops = Array.from(range.getClientRects()).filter((r) => r.width > 0).map((r) => r.top).sort((a, b) => a - b);
      if (!tops.some((top, i) => i > 0 && top - tops[i - 1] > 4)) continue;
      const style = getComputedStyle(cell);
      pen.font = style.font;
      widened.push([cell, cell.style.minWidth, cell.style.boxSizing]);
      cell.style.boxSizing = "content-box";
      cell.style.minWidth = `${8 * pen.measureText("0").width}px`;
    }
    const over = el.scrollWidth > el.clientWidth;
    for (const [cell, minWidth, boxSizing] of widened) Object.assign(cell.style, { minWidth, boxSizing });
    return over;
  });
}

// What a person would see wrong with one table in its scrolling section.
async function fitOf(section: Locator, table: Locator): Promise<Fit> {
  return {
    scrolls: await section.evaluate((el) => el.scrollWidth > el.clientWidth),
    broken: await brokenWords(table, "td, th", dictionary),
    narrow: await narrowCells(table, "td, th", 8),
  };
}

describe("tables that fit, failures and loading in Russian, focus after a confirmation, in qel-desktop", () => {
  let service: FakeService;
  let program: Program;
  let browser: Browser;
  let page: Page;
  let bridge: Bridge;
  let talk: { trace: string; session: string };
  const pageErrors: string[] = [];
  const settingsTab = async (tab: string) => {
    await page.getByRole("button", { name: "Настройки" }).click();
    const settings = page.getByRole("dialog", { name: "Настройки" });
    await settings.getByRole("tab", { name: tab }).click();
    return settings;
  };
  const closeSettings = async () => {
    await page.getByRole("dialog", { name: "Настройки" }).getByRole("button", { name: "Закрыть настройки" }).click();
    await page.getByRole("dialog", { name: "Настройки" }).waitFor({ state: "detached" });
  };

  beforeAll(async () => {
    service = await FakeService.start(paths().assistant);
    const collected = await collectedWith([bases[0], bases[1]], moments);
    program = await startProgram(`${service.url}/session`, { server: "generic", tools: {} }, collected.root);
    browser = await launchBrowser();
    ({ page, bridge } = await openThroughBridge(browser, program.url, 720));
    page.on("pageerror", (e) => pageErrors.push(e.message));
    talk = await startChat(page, service, accessKey, "Покажи сеансы по базам", chatTable);
  });

  afterAll(() => endRun(browser, program, service));

  it("fits the moments and a chat table at 800, 1280 and 1920 px in all four looks, «Открыть расследование» in view", async () => {
    for (const [skin, theme] of looks) {
      await withSkin(page, skin);
      await withTheme(page, theme);
      for (const { width, height } of widths) {
        const at = `${skin}, ${theme}, ${width} px`;
        await page.setViewportSize({ width, height });

        await sectionButton(page, "Диагностика").click();
        const diagnostics = page.locator("section.diagnostics");
        const table = page.getByRole("region", { name: "Заметные моменты" }).locator("table");
        const unknown = table.getByText(unknownSource).filter({ visible: true });
        await unknown.waitFor();
        await wheelTo(page, diagnostics, table.locator("tbody tr").last());
        await frameInPlace(page);
        await shoot(page, `fit-moments-${skin === "Лента" ? "lenta" : "blank"}-${theme}-${width}`);
        expect(await fitOf(diagnostics, table), `moments, ${at}`).toEqual({ scrolls: false, broken: [], narrow: [] });
        // Shown whole inside the section, the long code included.
        const section = (await diagnostics.boundingBox())!;
        for (const shown of [table.getByRole("button", { name: "Открыть расследование" }).first(), unknown, table.getByText(longCode).filter({ visible: true })]) {
          const box = (await shown.boundingBox())!;
          expect(box.x + box.width, `${await shown.textContent()}, ${at}`).toBeLessThanOrEqual(section.x + section.width);
        }

        await sectionButton(page, "Разговор").click();
        const chat = page.locator(".md-table-box");
        // A row of long runs at 800 px stands taller than the thread's view: the wheel brings its last word in.
        await wheelTo(page, page.getByRole("region", { name: "Главный чат" }), chat.locator("tr").last().locator("td strong").last());
        await shoot(page, `fit-chat-table-${skin === "Лента" ? "lenta" : "blank"}-${theme}-${width}`);
        const fit = await fitOf(chat, chat.locator("table"));
        const narrowOnlyWay = fit.narrow.length > 0 && (await cannotFitWider(chat));
        expect({ ...fit, narrow: narrowOnlyWay ? [] : fit.narrow }, `chat table, ${at}`).toEqual({ scrolls: false, broken: [], narrow: [] });
        // A long run breaks only between its pieces where they fit: the
        // port «8443/» stays whole.
        expect(await brokenPieces(chat, "td, th", runSeparators), `chat table's long runs, ${at}`).toEqual([]);
        await frameInPlace(page);
      }
    }
    await withSkin(page, "Лента");
    await withTheme(page, "light");
    expect(pageErrors).toEqual([]);
  });

  it("shows each failure of the executor in Russian, without its lead; Диагностика tries again; no list says it is empty under a failure", async () => {
    await page.setViewportSize({ width: 1280, height: 720 });
    const failing = ["qel/metrics.sources", "qel/setup.needs", "qel/metrics.thresholds.get", "qel/access.status", "qel/wiki.list_proposals"];
    for (const type of failing) bridge.failing.add(type);
    await page.reload();
    const lead = /handler|failed|`/;

    await sectionButton(page, "Диагностика").click();
    const diagnostics = page.getByRole("region", { name: "Диагностика" });
    const told = diagnostics.getByRole("alert");
    await told.waitFor();
    expect(await told.textContent()).toMatch(/^Не удалось получить данные диагностики: профиль среды не прочитался/);
    expect(await told.textContent()).not.toMatch(lead);
    await shoot(page, "fit-failure-diagnostics");
    // Once the executor answers again, «Повторить» loads the screen.
    bridge.failing.delete("qel/metrics.sources");
    await diagnostics.getByRole("button", { name: "Повторить" }).click();
    await diagnostics.getByRole("region", { name: "Заметные моменты" }).locator("table").waitFor();
    expect(await diagnostics.getByRole("alert").count()).toBe(0);

    const shown: Record<string, string> = {};
    for (const tab of ["Источники данных", "Нормы показателей", "Доступ к базам"]) {
      const settings = await settingsTab(tab);
      const alert = settings.getByRole("alert").or(settings.locator(".alert-danger")).first();
      await alert.waitFor();
      shown[tab] = (await alert.textContent())!;
      await shoot(page, `fit-failure-${tab === "Источники данных" ? "sources" : tab === "Нормы показателей" ? "norms" : "bases"}`);
      await closeSettings();
    }
    for (const [tab, text] of Object.entries(shown)) {
      expect(text, tab).toMatch(/профиль среды не прочитался/);
      expect(text, tab).not.toMatch(lead);
    }

    await sectionButton(page, "База знаний").click();
    const wiki = page.getByRole("region", { name: "База знаний" });
    await wiki.getByTestId("wiki-error").waitFor();
    expect(await wiki.getByText(/^Предложений нет/).count()).toBe(0);
    expect(await wiki.getByText(/— 0 ожидают/).count()).toBe(0);
    expect(await wiki.getByTestId("wiki-error").textContent()).toMatch(/^QEL_E_INTERNAL on qel\/wiki\.list_proposals: /);
    bridge.failing.clear();
  });

  it("says it is loading while slow answers come, never «нет» or 0, on tiles, moments, the knowledge base and the privacy panel", async () => {
    const release = bridge.hold(["qel/metrics.overview", "qel/metrics.moments", "qel/wiki.list_proposals", "qel/mapping.list", "qel/mapping.events_recent"]);
    await page.reload();
    await sectionButton(page, "Диагностика").click();
    const diagnostics = page.getByRole("region", { name: "Диагностика" });
    const tiles = diagnostics.locator(".status-tiles");
    await tiles.getByText("Загружаю…").first().waitFor();
    const moments = diagnostics.getByRole("region", { name: "Заметные моменты" });
    await moments.getByText("Загружаю…").waitFor();
    expect(await tiles.getByText("нет данных").count()).toBe(0);
    expect(await moments.getByText(/заметных моментов нет/).count()).toBe(0);
    await shoot(page, "fit-loading-diagnostics");

    await sectionButton(page, "База знаний").click();
    const wiki = page.getByRole("region", { name: "База знаний" });
    await wiki.getByText("Предложения изменений базы знаний — загружаю…").waitFor();
    expect(await wiki.getByText(/Предложений нет|0 ожидают/).count()).toBe(0);

    await page.getByRole("button", { name: "Что видит сервер" }).click();
    const privacy = page.getByRole("dialog", { name: "Что видит сервер" });
    await privacy.getByText("Загружаю…").waitFor();
    expect(await privacy.getByRole("heading", { level: 3 }).textContent()).toBe("Псевдонимы");
    await shoot(page, "fit-loading-privacy");

    release();
    await privacy.getByRole("heading", { name: /^Псевдонимы \(\d+\)$/ }).waitFor();
    await page.keyboard.press("Escape");
    await privacy.waitFor({ state: "detached" });
    await wiki.getByText(/^Предложения изменений базы знаний — \d+ ожида/).waitFor();
    await sectionButton(page, "Диагностика").click();
    await moments.locator("table").waitFor();
    await expect.poll(() => tiles.getByText("Загружаю…").count()).toBe(0);
  });

  it("shows why «Проверить» could not check a base without a cluster id, and the status says the same after a refresh", async () => {
    await page.setViewportSize({ width: 800, height: 600 });
    const why = "проверить не удалось: в профиле среды нет идентификатора кластера — спросить сведения о базе негде";
    const row = (settings: Locator) => settings.getByRole("article", { name: bases[0] });
    let settings = await settingsTab("Доступ к базам");
    await row(settings).getByRole("button", { name: "Проверить" }).click();
    await row(settings).getByText(/^1С: не проверено · СУБД: не проверено$/).waitFor({ timeout: 60_000 });
    // A long name wraps in its place: the states and «Проверить» stay beside it.
    const [name, states, check] = await Promise.all(
      [row(settings).locator(".base-name"), row(settings).locator(".base-states"), row(settings).getByRole("button", { name: "Проверить" })].map((l) => l.boundingBox()),
    );
    expect(check!.y).toBeLessThan(name!.y + name!.height);
    expect(states!.x).toBeGreaterThan(name!.x + name!.width - 1);
    expect(states!.height).toBeLessThan(3 * 22);
    await shoot(page, "fit-access-unverified-800");
    await row(settings).getByRole("button", { name: "Подробнее" }).click();
    await row(settings).getByRole("group", { name: "Администратор 1С" }).getByText(why).waitFor();
    expect(await row(settings).getByRole("group", { name: "СУБД" }).getByText(/^проверить не удалось: .+/).count()).toBe(1);
    await closeSettings();

    await page.reload();
    settings = await settingsTab("Доступ к базам");
    await row(settings).getByText(/^1С: не проверено · СУБД: не проверено$/).waitFor();
    await row(settings).getByRole("button", { name: "Подробнее" }).click();
    await row(settings).getByRole("group", { name: "Администратор 1С" }).getByText(why).waitFor();
    await shoot(page, "fit-access-unverified-after-refresh");
    await closeSettings();
  });

  it("gives the focus back to the button that opened a confirmation; the next Escape closes the panel", async () => {
    await page.setViewportSize({ width: 1280, height: 720 });
    const focusedName = () => page.evaluate(() => (document.activeElement as HTMLElement).textContent?.trim() ?? "");
    // «Очистить текущие данные» of the technological log's index.
    const settings = await settingsTab("Источники данных");
    const clear = settings.getByRole("button", { name: "Очистить текущие данные" });
    await wheelTo(page, settings.locator(".drawer-panel"), clear);
    // The button waits for the index's status, as a person would.
    await settings.getByText(/^Размер индекса:/).waitFor();
    await clear.focus();
    await page.keyboard.press("Enter");
    await settings.getByRole("alertdialog", { name: "Очистить данные техжурнала?" }).waitFor();
    await page.keyboard.press("Escape");
    await settings.getByRole("alertdialog").waitFor({ state: "detached" });
    expect(await focusedName()).toBe("Очистить текущие данные");
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });

    // «Крупное удаление» in the review of a proposal that cuts a long page.
    await proposeCut(page, service, talk, "cut-page", "Урезанная страница", 40);
    await sectionButton(page, "База знаний").click();
    await page.getByTestId("wiki-proposal").filter({ hasText: "Урезанная страница" }).getByTestId("wiki-review").click();
    const review = page.getByRole("dialog", { name: "Разбор правки — предложения к базе знаний" });
    const accept = review.getByTestId("wiki-review-row").filter({ hasText: "Урезанная страница" }).getByRole("button", { name: "Принять" });
    await accept.focus();
    await page.keyboard.press("Enter");
    await review.getByRole("alertdialog", { name: "Крупное удаление" }).waitFor();
    await page.keyboard.press("Escape");
    await review.getByRole("alertdialog").waitFor({ state: "detached" });
    expect(await focusedName()).toBe("Принять");
    await shoot(page, "fit-large-deletion-focus-back");
    await page.keyboard.press("Escape");
    await review.waitFor({ state: "detached" });
  });

  it("prints the full report with each chart on the page of its caption (PDF turned into pictures and read page by page)", async () => {
    const screen = await openSavedForPrint(page, "Полный для печати", "Месяц");
    await screen.getByRole("combobox", { name: "Вид PDF" }).selectOption({ label: "Полный" });
    await screen.getByRole("button", { name: "PDF" }).click();
    await expect.poll(() => page.evaluate(() => (window as any).printed), { timeout: 60_000 }).toBe(1);
    const dir = join(paths().screenshots, "fit-full-print");
    mkdirSync(dir, { recursive: true });
    const pdf = join(dir, "full.pdf");
    await page.pdf({ path: pdf, format: "A4", printBackground: true });
    await page.evaluate(() => window.dispatchEvent(new Event("afterprint")));
    expect(spawnSync("pdftoppm", ["-png", "-r", "60", pdf, join(dir, "page")]).status).toBe(0);
    expect(readdirSync(dir).filter((f) => f.endsWith(".png")).length).toBeGreaterThan(1);
    // A caption is never the last line of its page: its chart follows it there.
    const text = spawnSync("pdftotext", ["-layout", pdf, "-"], { encoding: "utf8" }).stdout;
    const pages = text.split("\f").map((p) => p.split("\n").map((l) => l.trim()).filter((l) => l !== ""));
    const captionLast = pages.filter((lines) => lines.length > 0 && / · источник: /.test(lines[lines.length - 1]));
    expect(captionLast).toEqual([]);
    expect(pageErrors).toEqual([]);
  });
});
