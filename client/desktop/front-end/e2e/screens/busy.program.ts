// Диагностика through the real program over a quarter, its last month in
// the finer layers, written as a busy collector writes it: one ten-second tick in forty missed, the store's
// layers as its roll-ups and age limits leave them. A missed sample is no
// gap: the run queue, never stopped, draws one line and names no gap in
// Сутки, Неделя and Квартал; the processor's five-minute stop three hours
// ago is one gap in each. The steps share one program run and go in order.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Locator, Page } from "playwright-core";
import { collectorEnvironment, commitProfile, runCollector } from "../program/collected";
import { endRun, launchBrowser, openProgramPage, shoot, signInByKeys, startProgram, paths, type Program } from "../program/road";
import { FakeService } from "../program/service";
import { readPeriodAfresh, sectionButton, sqlite } from "./walk";

const nowSeconds = () => Math.floor(Date.now() / 1000);

// Raw points for two days, minutes for fourteen, five-minute buckets for a
// quarter and a day more, so that no period starts before the recording, and
// hours from them; a tick in forty missed, the processor stopped for five
// minutes from `stop`.
function busyMonth(now: number, stop: number): string {
  const at = now - (now % 300);
  const series: [string, string, number][] = [
    ["cpu.queue", "", 2],
    ["cpu.total", "%", 30],
  ];
  const id = (name: string) => `(SELECT MIN(id) FROM series WHERE name = '${name}')`;
  return [
    ...["points_raw", "points_1m", "points_5m", "points_1h"].map((table) => `DELETE FROM ${table};`),
    ...series.flatMap(([name, unit, base]) => [
      `INSERT INTO series (name, unit, source) SELECT '${name}', '${unit}', 'os_counters' WHERE NOT EXISTS (SELECT 1 FROM series WHERE name = '${name}');`,
      `WITH RECURSIVE r(ts) AS (SELECT ${at - 2 * 86_400} UNION ALL SELECT ts + 10 FROM r WHERE ts + 10 < ${now}) ` +
        `INSERT INTO points_raw SELECT ${id(name)}, ts, ${base} + (ts % 600) / 3000.0 FROM r WHERE (ts / 10) % 40 != 7` +
        (name === "cpu.total" ? ` AND NOT (ts >= ${stop} AND ts < ${stop + 300});` : ";"),
      `WITH RECURSIVE m(ts) AS (SELECT ${at - 14 * 86_400} UNION ALL SELECT ts + 60 FROM m WHERE ts + 60 < ${at - 2 * 86_400}) ` +
        `INSERT INTO points_1m (series_id, ts, min_value, avg_value, max_value, sample_count) SELECT ${id(name)}, ts, ${base}, ${base + 0.1}, ${base + 0.2}, CASE WHEN (ts / 60) % 7 = 3 THEN 5 ELSE 6 END FROM m;`,
      `WITH RECURSIVE f(ts) AS (SELECT ${at - 91 * 86_400} UNION ALL SELECT ts + 300 FROM f WHERE ts + 300 < ${at - 14 * 86_400}) ` +
        `INSERT INTO points_5m (series_id, ts, min_value, avg_value, max_value, sample_count) SELECT ${id(name)}, ts, ${base}, ${base + 0.1}, ${base + 0.2}, CASE WHEN (ts / 300) % 13 = 0 THEN 28 WHEN (ts / 300) % 4 = 0 THEN 29 ELSE 30 END FROM f;`,
    ]),
    `INSERT INTO points_1m (series_id, ts, min_value, avg_value, max_value, sample_count) SELECT series_id, ts / 60 * 60, MIN(value), AVG(value), MAX(value), COUNT(*) FROM points_raw WHERE ts < ${now - (now % 60)} GROUP BY series_id, ts / 60;`,
    `INSERT INTO points_5m (series_id, ts, min_value, avg_value, max_value, sample_count) SELECT series_id, ts / 300 * 300, MIN(min_value), SUM(avg_value * sample_count) / SUM(sample_count), MAX(max_value), SUM(sample_count) FROM points_1m WHERE ts >= ${at - 14 * 86_400} AND ts < ${at} GROUP BY series_id, ts / 300;`,
    `INSERT INTO points_1h SELECT series_id, ts / 3600 * 3600, MIN(min_value), SUM(avg_value * sample_count) / SUM(sample_count), MAX(max_value), SUM(sample_count) FROM points_5m WHERE ts < ${at - (at % 3600)} GROUP BY series_id, ts / 3600;`,
  ].join("\n");
}

describe("Диагностика draws a busy collector's quarter whole and its stop as one gap, in qel-desktop", () => {
  let service: FakeService;
  let program: Program;
  let browser: Browser;
  let page: Page;
  const consoleErrors: string[] = [];
  const diagnostics = () => page.locator("section.diagnostics");
  const main = () => page.getByRole("region", { name: "Главное" });
  const cpu = () => page.locator(".status-tile").filter({ has: page.locator(".status-tile-title", { hasText: "Процессор" }) });
  const text = async (l: Locator) => ((await l.textContent()) ?? "").replace(/\u00a0/g, " ");
  const loaded = async () => {
    await expect.poll(() => diagnostics().getByText(/^Загружаю…$|^Собираю данные…$/).count(), { timeout: 30_000 }).toBe(0);
    await expect.poll(() => text(cpu().locator(".status-tile-value")), { timeout: 30_000 }).not.toBe("Загружаю…");
  };
  // Each main chart's drawing: what it says of itself and how many lines it draws.
  const charts = async () => {
    const drawings = main().locator("svg[role=img]");
    const out: { label: string; lines: number }[] = [];
    for (let i = 0; i < (await drawings.count()); i++) {
      const drawing = drawings.nth(i);
      out.push({ label: (await drawing.getAttribute("aria-label")) ?? "", lines: await drawing.locator("path.chart-line").count() });
    }
    return out;
  };

  beforeAll(async () => {
    service = await FakeService.start(paths().assistant);
    const collected = collectorEnvironment();
    await runCollector(collected, 3000);
    commitProfile(collected);
    const now = nowSeconds();
    sqlite(collected.store, busyMonth(now, now - 3 * 3600 + 130));
    program = await startProgram(`${service.url}/session`, { server: "generic", tools: {} }, collected.root);
    browser = await launchBrowser();
    page = await openProgramPage(browser, program.url, 900, undefined, async (p) => {
      p.on("console", (m) => m.type() === "error" && consoleErrors.push(m.text()));
    });
    await page.getByRole("form", { name: "Форма входа" }).waitFor();
    await signInByKeys(page);
    await sectionButton(page, "Диагностика").click();
  });

  afterAll(() => endRun(browser, program, service));

  for (const period of ["Сутки", "Неделя", "Квартал"]) {
    it(`draws the run queue as one line with no gap and the processor's stop as one gap in ${period}`, async () => {
      await readPeriodAfresh(page, period, loaded);
      const drawn = await charts();
      const queue = drawn.find((c) => c.label.startsWith("Очередь"));
      const processor = drawn.find((c) => c.label.startsWith("Загрузка процессора"));
      expect(queue, JSON.stringify(drawn)).toBeDefined();
      expect(queue!.label).not.toContain("разрыв");
      expect(queue!.lines).toBe(1);
      expect(processor!.label, JSON.stringify(drawn)).toContain("разрывов: 1,");
      await shoot(page, `busy-quarter-${period}`);
      expect(consoleErrors).toEqual([]);
    });
  }
});
