// Диагностика through the real program over a recording that began inside a
// five-minute bucket and then stopped. The collector has taken the writer
// role but written no point yet, then recorded 30 samples from 25 seconds
// before the end of a five-minute bucket, and stopped some minutes ago: the
// recording is named by its first and last points, no head counts more time
// beyond the norm than its samples cover, a peak is named by its minute, the
// tile says since when the series has had no points, and the gap before the
// recording names its days where it crosses midnight. A service process that
// still holds its lock keeps the program from recording in its place. The
// steps share one program run and go in order.
import { spawn, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Locator, Page } from "playwright-core";
import { collectorEnvironment, commitProfile, required, runCollector, type Collected } from "../program/collected";
import { endRun, launchBrowser, openProgramPage, shoot, signInByKeys, startProgram, paths, type Program } from "../program/road";
import { FakeService } from "../program/service";
import { readPeriodAfresh, readStripAfresh, sectionButton, sqlite, wheelTo } from "./walk";

const nowSeconds = () => Math.floor(Date.now() / 1000);
// The server's wall time, as the program takes it from this machine.
const offset = -new Date().getTimezoneOffset() * 60;
const two = (n: number) => String(n).padStart(2, "0");
const wall = (t: number) => new Date((t + offset) * 1000);
const hm = (t: number) => `${two(wall(t).getUTCHours())}:${two(wall(t).getUTCMinutes())}`;
const dayOf = (t: number) => Math.floor((t + offset) / 86_400);

// The processor and the busiest core at 99 % from `start` + 265 s, 30
// samples 10 s apart with a peak of 99.5 at the third, rolled up as the
// collector leaves them when it stops after the last: minute buckets up to
// the last whole minute, the five-minute bucket of `start` from its minutes.
function stopped(start: number): string {
  const first = start + 265;
  return [
    ...["points_raw", "points_1m", "points_5m", "points_1h"].map((table) => `DELETE FROM ${table};`),
    ...[
      ["cpu.total", "%"],
      ["cpu.cores.max", "%"],
    ].flatMap(([name, unit]) => [
      `INSERT INTO series (name, unit, source) SELECT '${name}', '${unit}', 'os_counters' WHERE NOT EXISTS (SELECT 1 FROM series WHERE name = '${name}');`,
      `WITH RECURSIVE r(ts) AS (SELECT ${first} UNION ALL SELECT ts + 10 FROM r WHERE ts + 10 < ${first + 300}) ` +
        `INSERT INTO points_raw SELECT (SELECT MIN(id) FROM series WHERE name = '${name}'), ts, CASE WHEN ts = ${first + 20} THEN 99.5 ELSE 99 END FROM r;`,
    ]),
    `INSERT INTO points_1m (series_id, ts, min_value, avg_value, max_value, sample_count) SELECT series_id, ts / 60 * 60, MIN(value), AVG(value), MAX(value), COUNT(*) FROM points_raw WHERE ts < ${start + 540} GROUP BY series_id, ts / 60;`,
    `INSERT INTO points_5m (series_id, ts, min_value, avg_value, max_value, sample_count) SELECT series_id, ts / 300 * 300, MIN(min_value), SUM(avg_value * sample_count) / SUM(sample_count), MAX(max_value), SUM(sample_count) FROM points_1m WHERE ts < ${start + 300} GROUP BY series_id, ts / 300;`,
  ].join("\n");
}

// The collector back: the processor's raw points of the last 50 seconds.
const resumed = (at: number) =>
  `WITH RECURSIVE r(ts) AS (SELECT ${at - 50} UNION ALL SELECT ts + 10 FROM r WHERE ts + 10 <= ${at}) ` +
  `INSERT OR REPLACE INTO points_raw SELECT (SELECT MIN(id) FROM series WHERE name = 'cpu.total'), ts, 12 FROM r;`;

// A service process alive, as its lock beside the store says: the program
// stays a reader.
async function holdServiceLock(store: string): Promise<ChildProcess> {
  const lock = join(store, "..", "metrics.service-alive.lock");
  const child = spawn(required("QEL_METRICS_WRITER"), ["hold", lock], { stdio: ["pipe", "pipe", "inherit"] });
  const said = await new Promise<string>((ok) => createInterface({ input: child.stdout! }).once("line", ok));
  if (said !== "held") throw new Error(`the service lock was not taken: ${said}`);
  return child;
}

describe("Диагностика tells a recording by its points and a stop by its time, in qel-desktop", () => {
  let service: FakeService;
  let program: Program;
  let browser: Browser;
  let page: Page;
  let collected: Collected;
  let serviceLock: ChildProcess;
  // The five-minute bucket the recording began in, and its last point.
  let start = 0;
  let last = 0;
  const consoleErrors: string[] = [];
  const diagnostics = () => page.locator("section.diagnostics");
  const main = () => page.getByRole("region", { name: "Главное" });
  const sources = () => page.getByRole("region", { name: "Откуда данные" });
  const strip = () => page.getByRole("region", { name: "Лента времени за сутки" });
  const cpu = () => page.locator(".status-tile").filter({ has: page.locator(".status-tile-title", { hasText: "Процессор" }) });
  const text = async (l: Locator) => ((await l.textContent()) ?? "").replace(/\u00a0/g, " ");
  const loaded = async () => {
    await expect.poll(() => diagnostics().getByText(/^Загружаю…$|^Собираю данные…$/).count(), { timeout: 30_000 }).toBe(0);
    await expect.poll(() => text(cpu().locator(".status-tile-value")), { timeout: 30_000 }).not.toBe("Загружаю…");
  };
  const daysAfresh = () => readPeriodAfresh(page, "Сутки", loaded);

  beforeAll(async () => {
    service = await FakeService.start(paths().assistant);
    collected = collectorEnvironment();
    await runCollector(collected, 3000);
    commitProfile(collected);
    // The writer role taken, no point written yet.
    sqlite(collected.store, ["points_raw", "points_1m", "points_5m", "points_1h"].map((table) => `DELETE FROM ${table};`).join("\n"));
    serviceLock = await holdServiceLock(collected.store);
    program = await startProgram(`${service.url}/session`, { server: "generic", tools: {} }, collected.root);
    browser = await launchBrowser();
    page = await openProgramPage(browser, program.url, 900, undefined, async (p) => {
      p.on("console", (m) => m.type() === "error" && consoleErrors.push(m.text()));
    });
    await page.getByRole("form", { name: "Форма входа" }).waitFor();
    await signInByKeys(page);
    await sectionButton(page, "Диагностика").click();
  });

  afterAll(async () => {
    await endRun(browser, program, service);
    serviceLock?.stdin?.end();
  });

  it("says of a recording begun with no point written yet that it has begun", async () => {
    await loaded();
    await expect.poll(() => text(sources()), { timeout: 30_000 }).toMatch(/Собственная запись/);
    await wheelTo(page, diagnostics(), sources());
    await shoot(page, "stops-begun-without-points");
    const said = await text(sources());
    expect(said).toMatch(/Записей пока нет — сбор начался, первые точки ещё не записаны\./);
    expect(said).not.toMatch(/не начинался/);
  });

  it("names the stopped recording by its points, counts no more time beyond the norm than it holds, and says since when it has had none", async () => {
    const now = nowSeconds();
    start = Math.floor((now - 330 - 555) / 300) * 300;
    last = start + 555;
    sqlite(collected.store, stopped(start));
    await daysAfresh();
    // The strip draws the recording's minutes and its raw tail, the last bar at the last point.
    await readStripAfresh(page);
    await expect.poll(() => strip().locator(".day-bar").count(), { timeout: 15_000 }).toBeGreaterThanOrEqual(5);
    expect(await text(strip().locator(".day-bar title").last())).toBe(`${hm(last)} · 99 %`);
    expect(await text(strip())).not.toMatch(/нет данных о нагрузке за сутки/);
    await wheelTo(page, diagnostics(), cpu());
    await shoot(page, "stops-tile-after-the-stop");
    expect(await text(cpu().locator(".status-tile-since"))).toBe(`нет новых точек с ${hm(last)}`);
    expect(await cpu().getAttribute("aria-label")).toContain(`нет новых точек с ${hm(last)}`);
    // 30 samples of 10 s: five minutes at most, the peak in its own minute.
    const detail = await text(cpu().locator(".status-tile-detail"));
    expect(detail).toMatch(new RegExp(`выше нормы (\\d+) минут\\S*, максимум 99,5 % в ${hm(start + 285)}$`));
    expect(Number(/выше нормы (\d+)/.exec(detail)![1])).toBeLessThanOrEqual(5);

    const cores = page.getByRole("region", { name: "Ядра" });
    await wheelTo(page, diagnostics(), cores.locator(".group-head"));
    await shoot(page, "stops-cores-head");
    const head = await text(cores.locator(".badge"));
    expect(head).toMatch(new RegExp(`выше нормы (\\d+) минут\\S*, максимум 99,5 % в ${hm(start + 285)}$`));
    expect(Number(/выше нормы (\d+)/.exec(head)![1])).toBeLessThanOrEqual(5);

    await wheelTo(page, diagnostics(), sources());
    await shoot(page, "stops-own-recording");
    expect(await text(sources())).toMatch(new RegExp(`Запись с \\d\\d\\.\\d\\d\\.\\d{4} ${hm(start + 265)} по \\d\\d\\.\\d\\d\\.\\d{4} ${hm(last)}\\.`));

    // The day before the recording: a gap from a day ago that names its days where it crosses midnight.
    const chart = main().locator('svg[role=img][aria-label^="Загрузка процессора"]');
    await wheelTo(page, diagnostics(), chart);
    await shoot(page, "stops-day-chart");
    const before = (await chart.locator(".chart-gap title").first().textContent()) ?? "";
    if (dayOf(now - 86_400) !== dayOf(start)) expect(before).toMatch(/^нет данных с \d\d\.\d\d \d\d:\d\d до \d\d\.\d\d \d\d:\d\d · /);
    else expect(before).toMatch(/^нет данных с \d\d:\d\d до \d\d:\d\d · /);
  });

  it("drops the line of the stop once the points come again", async () => {
    sqlite(collected.store, resumed(nowSeconds()));
    await daysAfresh();
    await wheelTo(page, diagnostics(), cpu());
    await shoot(page, "stops-tile-resumed");
    expect(await cpu().locator(".status-tile-since").count()).toBe(0);
    expect(await text(cpu().locator(".status-tile-value"))).toBe("12%");
    expect(consoleErrors).toEqual([]);
  });
});
