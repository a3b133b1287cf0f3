// Диагностика through the real program while a collector started by hand
// writes into a fresh data folder: minutes after its start, before any hour
// is rolled up, every period's tiles show the collector's numbers; a stretch
// of raw points past the last rolled-up hour (an overload) gives the tiles
// their verdicts and the main charts their line in every period; a period
// change shows «Загружаю…» and never «нет данных» over charts whose points
// are on their way; the screen follows the clock (the page's clock moved on,
// the collector's points are real) with the open section and the focus kept;
// «Откуда данные» tells one story about the collector; and series steady up
// to rounding, or of one value, draw flat lines without a console error.
// The steps share one program run and go in order.
import { spawn, type ChildProcess } from "node:child_process";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Locator, Page } from "playwright-core";
import { collectorEnvironment, commitProfile, required, runCollector, type Collected } from "../program/collected";
import { endRun, launchBrowser, openProgramPage, shoot, signInByKeys, startProgram, paths, type Program } from "../program/road";
import { FakeService } from "../program/service";
import { readPeriodAfresh, sectionButton, sqlite, wheelTo } from "./walk";

const periods = ["Сутки", "Неделя", "Квартал"] as const;
const nowSeconds = () => Math.floor(Date.now() / 1000);

// The last 50 minutes as raw points only, past hours rolled up within the
// norms: the processor at 90 %, 1500 MB free under a norm of 2048, a disk
// queue of 15 over a norm of 2; the watermarks stand at the last hour.
function overload(at: number): string {
  const hour = at - (at % 3600) - 3600;
  const start = at - 50 * 60;
  const series: [string, string, number, number][] = [
    ["cpu.total", "%", 20, 90],
    ["mem.available", "МБ", 8000, 1500],
    ["disk.Q.queue", "шт", 0.3, 15],
  ];
  return [
    ...series.flatMap(([name, unit, calm, high]) => [
      `INSERT INTO series (name, unit, source) SELECT '${name}', '${unit}', 'os_counters' WHERE NOT EXISTS (SELECT 1 FROM series WHERE name = '${name}');`,
      `WITH RECURSIVE h(ts) AS (SELECT ${hour - 30 * 86_400} UNION ALL SELECT ts + 3600 FROM h WHERE ts + 3600 < ${start - (start % 3600)}) ` +
        `INSERT OR REPLACE INTO points_1h SELECT (SELECT MIN(id) FROM series WHERE name = '${name}'), ts, ${calm}, ${calm}, ${calm}, 360 FROM h;`,
      `WITH RECURSIVE r(ts) AS (SELECT ${start} UNION ALL SELECT ts + 10 FROM r WHERE ts + 10 < ${at}) ` +
        `INSERT OR REPLACE INTO points_raw SELECT (SELECT MIN(id) FROM series WHERE name = '${name}'), ts, ${high} FROM r;`,
    ]),
    ...["points_1m", "points_5m", "points_1h"].map(
      (table) =>
        `INSERT INTO meta (key, value) VALUES ('rollup_wm_${table}', '${start - (start % 3600)}') ON CONFLICT(key) DO UPDATE SET value = excluded.value;`,
    ),
  ].join("\n");
}

// A steady 0.2 whose means differ by rounding alone, and a series of one
// value, over the quarter in the hour and five-minute layers.
function steady(at: number): string {
  const from = at - (at % 3600) - 89 * 86_400;
  const layers: [string, number][] = [["points_1h", 3600], ["points_5m", 300]];
  return [
    ["app.steady", "0.2 + (CASE WHEN ts / 300 % 2 = 0 THEN 2.7755575615628914e-17 ELSE -2.7755575615628914e-17 END)"],
    ["app.single", "7"],
  ]
    .flatMap(([name, value]) => [
      `INSERT INTO series (name, unit, source) VALUES ('${name}', 'шт', 'os_counters');`,
      ...layers.map(
        ([table, step]) =>
          `WITH RECURSIVE t(ts) AS (SELECT ${from} UNION ALL SELECT ts + ${step} FROM t WHERE ts + ${step} < ${at - 3600}) ` +
          `INSERT INTO ${table} (series_id, ts, min_value, avg_value, max_value, sample_count) SELECT (SELECT id FROM series WHERE name = '${name}'), ts, ${value}, ${value}, ${value}, 30 FROM t;`,
      ),
    ])
    .join("\n");
}

describe("Диагностика keeps up with a collector started by hand, in qel-desktop", () => {
  let service: FakeService;
  let program: Program;
  let browser: Browser;
  let page: Page;
  let collected: Collected;
  let collector: ChildProcess;
  const consoleErrors: string[] = [];
  const diagnostics = () => page.locator("section.diagnostics");
  const main = () => page.getByRole("region", { name: "Главное" });
  const tile = (title: string) => page.locator(".status-tile").filter({ has: page.locator(".status-tile-title", { hasText: title }) });
  const text = async (l: Locator) => ((await l.textContent()) ?? "").replace(/\u00a0/g, " ");
  const choose = (period: string) => page.getByRole("group", { name: "Период" }).getByRole("button", { name: period });
  const loaded = async () => {
    await expect.poll(() => diagnostics().getByText(/^Загружаю…$|^Собираю данные…$/).count(), { timeout: 30_000 }).toBe(0);
    await expect.poll(() => text(tile("Процессор").locator(".status-tile-value")), { timeout: 30_000 }).not.toBe("Загружаю…");
  };

  const readAfresh = (period: string) => readPeriodAfresh(page, period, loaded);

  beforeAll(async () => {
    service = await FakeService.start(paths().assistant);
    collected = collectorEnvironment();
    await runCollector(collected, 3000);
    commitProfile(collected);
    collector = spawn(required("QEL_EXECUTOR"), ["--collector"], { env: collected.env, stdio: "ignore" });
    // The collector's first points, as a person opening the screen a minute in finds them.
    const points = () => Number(sqlite(collected.store, "SELECT COUNT(*) FROM points_raw p JOIN series s ON s.id = p.series_id WHERE s.name = 'cpu.total';"));
    for (let tries = 0; points() < 2; tries++) {
      if (tries > 240) throw new Error("the collector wrote no processor points");
      await new Promise((ok) => setTimeout(ok, 250));
    }
    program = await startProgram(`${service.url}/session`, { server: "generic", tools: {} }, collected.root);
    browser = await launchBrowser();
    page = await openProgramPage(browser, program.url, 900, undefined, async (p) => {
      p.on("console", (m) => m.type() === "error" && consoleErrors.push(m.text()));
      // The page's clock runs from now and is moved on by the steps that follow it.
      await p.clock.install({ time: Date.now() });
    });
    await page.getByRole("form", { name: "Форма входа" }).waitFor();
    await signInByKeys(page);
    await sectionButton(page, "Диагностика").click();
  });

  afterAll(async () => {
    await endRun(browser, program, service);
    if (collector && collector.exitCode === null) {
      const ended = new Promise((ok) => collector.once("exit", ok));
      collector.kill("SIGINT");
      await ended;
    }
  });

  it("shows the fresh collector's numbers in every period, no tile, head or chart saying «нет данных» over them", async () => {
    for (const period of periods) {
      await choose(period).click();
      await loaded();
      await shoot(page, `current-fresh-${period}`);
      for (const title of ["Процессор", "Память"]) {
        expect(await text(tile(title).locator(".status-tile-value")), `${period}: ${title}`).toMatch(/\d/);
        expect(await tile(title).getAttribute("aria-label")).not.toMatch(/нет данных/);
      }
      expect(await main().locator(".series-empty").allTextContents(), period).not.toContainEqual(expect.stringMatching(/нет данных/));
      for (const head of await diagnostics().locator(".group-head").all()) {
        const words = await text(head);
        if (!/нет рядов/.test(words)) expect(words, period).not.toMatch(/нет данных/);
      }
    }
  });

  it("says of the collector started by hand that it writes, and nothing that contradicts it", async () => {
    const sources = page.getByRole("region", { name: "Откуда данные" });
    await expect.poll(() => text(sources), { timeout: 30_000 }).toMatch(/запущенный вручную/);
    await wheelTo(page, diagnostics(), sources);
    await shoot(page, "current-sources-by-hand");
    const said = await text(sources);
    expect(said).toMatch(/Сборщик пишет данные, последний признак жизни в /);
    expect(said).not.toMatch(/не установлена|только пока программа открыта|Включить непрерывную запись\?/);
  });

  it("gives the overload of the last 50 minutes, raw points alone, to the tiles and the main charts of every period", async () => {
    sqlite(collected.store, overload(nowSeconds()));
    for (const period of periods) {
      await readAfresh(period);
      await shoot(page, `current-overload-${period}`);
      expect(await tile("Процессор").getAttribute("class"), period).toMatch(/tone-warning/);
      expect(await text(tile("Процессор").locator(".status-tile-detail")), period).toMatch(/выше нормы \d+ минут.*максимум 90 %/);
      expect(await tile("Память").getAttribute("class"), period).toMatch(/tone-warning/);
      expect(await text(tile("Память").locator(".status-tile-detail")), period).toMatch(/ниже нормы \d+ минут.*минимум 1500 МБ/);
      expect(await tile("Диски").getAttribute("class"), period).toMatch(/tone-danger/);
      expect(await text(tile("Диски").locator(".status-tile-detail")), period).toMatch(/выше нормы \d+ минут.*максимум 15 шт/);
      const charts = await main().locator("svg[role=img]").evaluateAll((all) => all.map((s) => s.getAttribute("aria-label") ?? ""));
      expect(charts.some((label) => /^Загрузка процессора: сейчас \d/.test(label) && /до 100/.test(label)), `${period}: ${charts}`).toBe(true);
    }
  });

  it("after a period change says «Загружаю…», never «нет данных», over the main charts whose points are on their way", async () => {
    await wheelTo(page, diagnostics(), choose("Неделя"));
    // Each change the page draws: a main chart saying «нет данных», and the
    // processor tile in the first drawing under a newly chosen period.
    await page.evaluate(() => {
      const seen = { inMain: [] as string[], underNewPeriod: [] as string[] };
      (window as unknown as { seen: typeof seen }).seen = seen;
      let pressed = document.querySelector('[aria-label="Период"] [aria-pressed="true"]')?.textContent ?? "";
      new MutationObserver(() => {
        for (const cell of document.querySelectorAll('[aria-label="Главное"] .series-empty')) {
          if (/нет данных/.test(cell.textContent ?? "")) seen.inMain.push(cell.textContent ?? "");
        }
        const now = document.querySelector('[aria-label="Период"] [aria-pressed="true"]')?.textContent ?? "";
        if (now === pressed) return;
        pressed = now;
        const cpu = [...document.querySelectorAll(".status-tile")].find((t) => t.querySelector(".status-tile-title")?.textContent?.startsWith("Процессор"));
        seen.underNewPeriod.push(`${now}: ${cpu?.querySelector(".status-tile-value")?.textContent ?? ""}`);
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["aria-pressed"] });
    });
    for (const period of ["Неделя", "Квартал", "Сутки"]) {
      await choose(period).click();
      await loaded();
    }
    const seen = await page.evaluate(() => (window as unknown as { seen: { inMain: string[]; underNewPeriod: string[] } }).seen);
    expect(seen.inMain).toEqual([]);
    expect(seen.underNewPeriod).toEqual(["Неделя: Загружаю…", "Квартал: Загружаю…", "Сутки: Загружаю…"]);
  });

  it("follows the clock with the open section open, the focus on its head and the scroll in place", async () => {
    await choose("Сутки").click();
    await loaded();
    const head = page.getByRole("region", { name: "Сборщик" }).locator(".group-head");
    await wheelTo(page, diagnostics(), head);
    await head.focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => head.getAttribute("aria-expanded")).toBe("true");
    await loaded();
    const scroll = () => diagnostics().evaluate((el) => el.scrollTop);
    const before = { scroll: await scroll(), cpu: await main().locator("svg[role=img]").first().innerHTML() };
    expect(before.scroll).toBeGreaterThan(0);
    // Each minute of the page's clock reads the period again; the collector's
    // points keep coming in real time, so a few minutes bring new ones.
    let minutes = 0;
    await expect
      .poll(
        async () => {
          await page.clock.fastForward("01:00");
          minutes += 1;
          expect(await diagnostics().getByText(/^Загружаю…$|^Собираю данные…$/).count()).toBe(0);
          return main().locator("svg[role=img]").first().innerHTML();
        },
        { timeout: 90_000, interval: 1000 },
      )
      .not.toBe(before.cpu);
    await shoot(page, "current-followed-the-clock");
    expect(minutes).toBeGreaterThan(0);
    expect(await head.getAttribute("aria-expanded")).toBe("true");
    expect(await head.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await scroll()).toBe(before.scroll);
  });

  it("draws series steady up to rounding and of one value as flat lines in every period, without a console error", async () => {
    sqlite(collected.store, steady(nowSeconds()));
    const other = page.getByRole("region", { name: "Прочее" });
    for (const period of periods) {
      await readAfresh(period);
      const head = other.locator(".group-head");
      await wheelTo(page, diagnostics(), head);
      if ((await head.getAttribute("aria-expanded")) !== "true") await head.click();
      await loaded();
      const lines = other.locator('.series-cell svg[role=img][aria-label^="app."]');
      await expect.poll(() => lines.count(), { timeout: 30_000 }).toBe(2);
      await wheelTo(page, diagnostics(), lines.last());
      await shoot(page, `current-steady-${period}`);
      for (const drawing of await lines.all()) {
        const shapes = await drawing.evaluate((svg) =>
          [...svg.querySelectorAll("path, line, circle")].map((el) => ["d", "y1", "y2", "cy"].map((a) => el.getAttribute(a) ?? "").join(" ")),
        );
        expect(shapes.join(" "), period).not.toMatch(/NaN|Infinity/);
        // The line's path is of place and height pairs: one height throughout.
        const path = (await drawing.locator("path.chart-line").first().getAttribute("d")) ?? "";
        const heights = path.slice(1).split(" ").filter((_, i) => i % 2 === 1);
        expect(heights.length, `${period}: ${path}`).toBeGreaterThan(1);
        expect(new Set(heights).size, `${period}: ${path}`).toBe(1);
      }
    }
    expect(consoleErrors).toEqual([]);
  });
});
