// Диагностика through the real program over histories planted in the
// collector's store for three past days whose right answers are known: a
// day when one disk stood longer above its warning level and another
// reached its alarm level, a day within the norms whose two disk queues
// differ, and a day of warnings only. «Тома» stays open across the changes
// of day; the tiles and the section name the row their colour belongs to
// and draw the series of their number. Then the focus after a control that
// goes away: «Не нужно» of the recording offer, «Стереть логин» and the
// saved reports' «Удалить», its «Отмена» and «Да, удалить». The
// steps share one program run and go in order.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Locator, Page } from "playwright-core";
import { collectedMonth } from "../program/collected";
import { endRun, launchBrowser, openProgramPage, paths, shoot, signInByKeys, startProgram, type Program } from "../program/road";
import { FakeService } from "../program/service";
import { frameInPlace, saveReport, sectionButton, sqlite, wheelTo } from "./walk";

// A UTC day `ago` days back: its date as the date field takes it, and the
// start of its hour `h`. Hours 10 to 13 UTC fall in the same date for any
// server offset the store may keep up to nine hours.
const dayOf = (ago: number) => {
  const d = new Date(Date.now() - ago * 86_400_000);
  const date = d.toISOString().slice(0, 10);
  return { date, at: (h: number) => Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate(), h) / 1000 };
};
const alarmDay = dayOf(4);
const calmDay = dayOf(3);
const warnDay = dayOf(2);

// Hours 10..13 of a day: [min, max] of each hour bucket; the bucket's
// average is their middle, so the last hour's middle is the series' last value.
type Hours = [number, number][];
const flat: Hours = [[1, 5], [1, 5], [1, 5], [1, 5]];
const quiet: Hours = [[0, 1], [0, 1], [0, 1], [0, 1]];
const histories: [string, string, string, [ReturnType<typeof dayOf>, Hours][]][] = [
  // Alpha above the warning level (2) for two hours, peak 5; beta above the
  // alarm level (8) for one hour, peak 9. Within norms alpha is flat with
  // one spike and beta ends at 1,38, nearer its norm.
  ["disk.alpha.queue", "", "os_counters", [[alarmDay, [[3, 5], [3, 5], [0, 1], [0, 1]]], [calmDay, [[0.2, 0.2], [0.2, 1.5], [0.2, 0.2], [0.2, 0.2]]], [warnDay, [[3, 5], [3, 5], [0, 1], [0, 1]]]]],
  ["disk.beta.queue", "", "os_counters", [[alarmDay, [[0, 1], [0, 1], [8.5, 9], [0, 1]]], [calmDay, [[1, 1.9], [1, 1.9], [1, 1.9], [1.38, 1.38]]], [warnDay, [[0, 1], [0, 1], [2.5, 7], [0, 1]]]]],
  // Alpha's reads above their warning level (20) for two hours, 30 ms at most (alarm at 50).
  ["disk.alpha.read_ms", "мс", "os_counters", [[alarmDay, [[25, 30], [25, 30], [1, 5], [1, 5]]], [calmDay, flat], [warnDay, flat]]],
  ["disk.alpha.write_ms", "мс", "os_counters", [[alarmDay, flat], [calmDay, flat], [warnDay, flat]]],
  ["disk.beta.read_ms", "мс", "os_counters", [[alarmDay, flat], [calmDay, flat], [warnDay, flat]]],
  ["disk.beta.write_ms", "мс", "os_counters", [[alarmDay, flat], [calmDay, flat], [warnDay, flat]]],
  // 50 sessions at the end of each day; event-log errors beyond their norm on the first.
  ["cluster.sessions", "шт", "os_counters", [[alarmDay, [[40, 60], [40, 60], [40, 60], [40, 60]]], [calmDay, [[40, 60], [40, 60], [40, 60], [40, 60]]], [warnDay, [[40, 60], [40, 60], [40, 60], [40, 60]]]]],
  ["eventlog.buh.errors", "шт", "onec_journal", [[alarmDay, [[200, 300], [200, 300], [200, 300], [0, 2]]], [calmDay, quiet], [warnDay, quiet]]],
];

// The series the collector left of these kinds lose their points; the
// planted ones take the first series of each name.
const planted = () =>
  [
    ...["disk.%", "cluster.%", "eventlog.%"].flatMap((like) =>
      ["points_raw", "points_1m", "points_5m", "points_1h"].map(
        (table) => `DELETE FROM ${table} WHERE series_id IN (SELECT id FROM series WHERE name LIKE '${like}');`,
      ),
    ),
    ...histories.flatMap(([name, unit, source, days]) => [
      `INSERT INTO series (name, unit, source) SELECT '${name}', '${unit}', '${source}' WHERE NOT EXISTS (SELECT 1 FROM series WHERE name = '${name}');`,
      ...days.flatMap(([day, hours]) =>
        hours.flatMap(([min, max], i) => [
          `INSERT INTO points_1h SELECT MIN(id), ${day.at(10 + i)}, ${min}, ${(min + max) / 2}, ${max}, 12 FROM series WHERE name = '${name}';`,
          ...Array.from(
            { length: 12 },
            (_, k) =>
              `INSERT INTO points_5m (series_id, ts, min_value, avg_value, max_value, sample_count) SELECT MIN(id), ${day.at(10 + i) + k * 300}, ${min}, ${k === 11 ? (min + max) / 2 : k === 5 ? max : min}, ${k === 5 ? max : min}, 1 FROM series WHERE name = '${name}';`,
          ),
        ]),
      ),
    ]),
  ].join("\n");

describe("Диагностика across days planted in the store, and the focus after a control that goes away, in qel-desktop", () => {
  let service: FakeService;
  let program: Program;
  let browser: Browser;
  let page: Page;
  const pageErrors: string[] = [];
  const diagnostics = () => page.locator("section.diagnostics");
  const volumes = () => page.getByRole("region", { name: "Тома" });
  const tile = (title: string) => page.locator(".status-tile").filter({ has: page.locator(".status-tile-title", { hasText: title }) });
  const activeText = () => page.evaluate(() => (document.activeElement === document.body ? "<body>" : (document.activeElement?.textContent ?? "").trim()));

  // A day as a person picks it: the dates typed into the two fields.
  const pickDay = async (date: string) => {
    const start = page.getByLabel("Начало периода");
    const end = page.getByLabel("Конец периода");
    // The earlier field first, so that the period never ends before it starts.
    const first = (await start.inputValue()) > date ? [start, end] : [end, start];
    for (const field of first) await field.fill(date);
  };

  // Waits until every cell of «Тома» has either its chart or «нет данных»,
  // the section's head and the tiles told for the day.
  const settled = async (summary: RegExp) => {
    await expect.poll(() => volumes().locator(".badge").textContent(), { timeout: 30_000 }).toMatch(summary);
    await expect.poll(() => volumes().getByText(/^Загружаю…$|^Собираю данные…$/).count(), { timeout: 30_000 }).toBe(0);
    await wheelTo(page, diagnostics(), volumes().locator(".group-head"));
    await frameInPlace(page);
  };
  const cells = async () => ({
    charts: await volumes().locator(".series-cell:not(.series-empty)").count(),
    empty: await volumes().locator(".series-empty").allTextContents(),
  });
  // What a tile's line draws, as its drawing names it.
  const drawn = (t: Locator) => t.locator(".chart-sparkline svg").getAttribute("aria-label");
  const shownText = async (l: Locator) => ((await l.textContent()) ?? "").replace(/\u00a0/g, " ");

  beforeAll(async () => {
    service = await FakeService.start(paths().assistant);
    const collected = await collectedMonth();
    sqlite(collected.store, planted());
    sqlite(join(collected.data, "qel.db"), `UPDATE profile SET extra_json = json_set(extra_json, '$.cluster_admin_user', 'adm');`);
    program = await startProgram(`${service.url}/session`, { server: "generic", tools: {} }, collected.root);
    browser = await launchBrowser();
    page = await openProgramPage(browser, program.url, 720, pageErrors);
    await page.getByRole("form", { name: "Форма входа" }).waitFor();
    await signInByKeys(page);
  });

  afterAll(() => endRun(browser, program, service));

  it("keeps «Тома» open across changes of day, a chart in every cell whose series has data", async () => {
    await sectionButton(page, "Диагностика").click();
    await page.getByRole("group", { name: "Период" }).getByRole("button", { name: "Произвольно" }).click();
    await pickDay(calmDay.date);
    await volumes().getByRole("button", { name: /Тома/ }).click();
    await settled(/^в норме$/);
    await shoot(page, "days-calm-volumes");
    expect(await cells()).toEqual({ charts: 6, empty: [] });

    for (const [day, summary] of [
      [alarmDay, /^Том beta: очередь к диску: выше нормы 1 час, максимум 9 шт в \d\d:\d\d$|^Том alpha/],
      [calmDay, /^в норме$/],
    ] as const) {
      await wheelTo(page, diagnostics(), page.getByLabel("Начало периода"));
      await pickDay(day.date);
      await settled(summary);
      await shoot(page, `days-volumes-after-change-to-${day === alarmDay ? "alarm" : "calm"}-day`);
      expect(await cells(), day.date).toEqual({ charts: 6, empty: [] });
    }
  });

  it("«Диски» with two disks within norms draws the queue whose number it shows", async () => {
    await wheelTo(page, diagnostics(), page.getByLabel("Начало периода"));
    await pickDay(calmDay.date);
    await settled(/^в норме$/);
    const disks = tile("Диски");
    await wheelTo(page, diagnostics(), disks);
    await shoot(page, "days-calm-tiles");
    expect(await shownText(disks.locator(".status-tile-value"))).toBe("1,38 шт");
    expect(await disks.getAttribute("class")).toContain("tone-neutral");
    expect(await drawn(disks)).toMatch(/^Том beta: очередь к диску: сейчас /);
  });

  it("names the disk that reached its alarm level, in the alarm colour, over the longer warning of the other; a day of warnings only is a warning", async () => {
    await wheelTo(page, diagnostics(), page.getByLabel("Начало периода"));
    await pickDay(alarmDay.date);
    await settled(/^Том beta/);
    const disks = tile("Диски");
    await wheelTo(page, diagnostics(), disks);
    await shoot(page, "days-alarm-tiles");
    expect(await disks.getAttribute("class")).toContain("tone-danger");
    expect(await shownText(disks.locator(".status-tile-detail"))).toMatch(/^Том beta: очередь к диску: выше нормы 1 час, максимум 9 шт в \d\d:\d\d$/);
    expect(await drawn(disks)).toMatch(/^Том beta: очередь к диску: сейчас /);
    expect(await volumes().locator(".badge").getAttribute("class")).toBe("badge verdict-alarm");

    // «1С» names the errors beyond their norm and says its number is the sessions'.
    const onec = tile("1С");
    expect(await onec.getAttribute("class")).toContain("tone-danger");
    expect(await shownText(onec.locator(".status-tile-value"))).toBe("сеансы 50 шт");
    expect(await drawn(onec)).toMatch(/^База buh: ошибки в журнале регистрации: сейчас /);

    await wheelTo(page, diagnostics(), page.getByLabel("Начало периода"));
    await pickDay(warnDay.date);
    await settled(/^Том alpha/);
    await wheelTo(page, diagnostics(), disks);
    await shoot(page, "days-warnings-only");
    expect(await disks.getAttribute("class")).toContain("tone-warning");
    expect(await shownText(disks.locator(".status-tile-detail"))).toMatch(/^Том alpha: очередь к диску: выше нормы 2 часа, максимум 5 шт в \d\d:\d\d$/);
    expect(await volumes().locator(".badge").getAttribute("class")).toBe("badge verdict-warn");
    expect(await shownText(onec.locator(".status-tile-value"))).toBe("50 шт");
  });

  it("gives the focus to «Включить» after «Не нужно» of the recording offer, and Tab goes on from there", async () => {
    await page.reload();
    await sectionButton(page, "Диагностика").click();
    const sources = page.getByRole("region", { name: "Откуда данные" });
    await sources.waitFor();
    await shoot(page, "days-sources-with-offer");
    const offer = sources.getByRole("group", { name: "Включить непрерывную запись?" });
    await wheelTo(page, diagnostics(), offer.getByRole("button", { name: "Не нужно" }));
    await offer.getByRole("button", { name: "Не нужно" }).focus();
    await page.keyboard.press("Enter");
    await sources.getByText("Непрерывная запись: выключена по вашему решению").waitFor();
    await shoot(page, "days-focus-after-offer-declined");
    expect(await activeText()).toBe("Включить");
    const enable = sources.getByRole("button", { name: "Включить" });
    expect(await enable.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Tab");
    expect(await enable.evaluate((el) => el === document.activeElement)).toBe(true);
  });

  it("keeps the focus in the access block after «Стереть логин», and Escape still closes Настройки", async () => {
    await page.getByRole("button", { name: "Настройки" }).click();
    const settings = page.getByRole("dialog", { name: "Настройки" });
    await settings.getByRole("tab", { name: "Доступы" }).click();
    const login = settings.getByRole("group", { name: "Логин администратора кластера 1С" });
    const erase = login.getByRole("button", { name: "Стереть логин" });
    await erase.focus();
    await page.keyboard.press("Enter");
    await erase.waitFor({ state: "detached", timeout: 60_000 });
    await login.getByText("не задан", { exact: true }).waitFor();
    await shoot(page, "days-focus-after-login-erased");
    const inBlock = await page.evaluate(() => {
      const active = document.activeElement;
      return active !== document.body && !!active?.closest('[aria-label="Администратор кластера 1С"]');
    });
    expect({ inBlock, active: await activeText() }).toEqual({ inBlock: true, active: expect.not.stringMatching(/^<body>$/) });
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
    expect(pageErrors).toEqual([]);
  });

  it("keeps the focus among the saved reports through «Удалить», «Отмена» and «Да, удалить»", async () => {
    await sectionButton(page, "Отчёты").click();
    const screen = page.locator("section.reports");
    for (const name of ["Склад, первый", "Склад, второй"]) await saveReport(screen, name);
    await screen.getByRole("button", { name: "Сохранённые ▾" }).click();
    const saved = screen.getByRole("region", { name: "Сохранённые отчёты" });
    const remove = saved.getByRole("button", { name: "Удалить «Склад, первый»" });
    const question = saved.getByRole("group", { name: "Подтверждение удаления" });
    const activeLabel = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? "");
    await remove.focus();
    await page.keyboard.press("Enter");
    await question.waitFor();
    await shoot(page, "days-focus-saved-report-question");
    expect(await activeText()).toBe("Отмена");
    await page.keyboard.press("Enter");
    await question.waitFor({ state: "detached" });
    expect(await activeLabel()).toBe("Удалить «Склад, первый»");
    await page.keyboard.press("Space");
    await question.waitFor();
    await page.keyboard.press("Shift+Tab");
    expect(await activeText()).toBe("Да, удалить");
    await page.keyboard.press("Enter");
    await saved.getByRole("button", { name: "Склад, первый", exact: true }).waitFor({ state: "detached" });
    await shoot(page, "days-focus-saved-report-deleted");
    // The row that stays takes the focus.
    expect(await saved.getByRole("button", { name: "Склад, второй", exact: true }).evaluate((el) => el === document.activeElement)).toBe(true);
    expect(pageErrors).toEqual([]);
  });
});
