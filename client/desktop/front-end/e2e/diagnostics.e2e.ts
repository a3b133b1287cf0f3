import { describe, expect, it } from "vitest";
import { openWithFakeShell, shoot, staticPageSuite } from "./harness";
import { signedIn } from "./fixtures";

const suite = staticPageSuite();

// A day of five-minute points with a gap, a threshold crossing, eight cores
// and a few moments, answered by the scripted shell.
const diagnosticsStore = `{
  const f = window.__qelFake;
  const now = Math.floor(Date.now() / 1000);
  const info = (id, key, name, unit) => ({ id, key, name, unit, source: "qel_service", first_ts: now - 86400, last_ts: now, step_s: 300 });
  const list = [
    info("1", "cpu.total", "Загрузка процессора", "%"),
    info("2", "mem.available", "Свободная память", "МБ"),
    info("3", "cpu.queue", "Очередь к процессору", ""),
    info("4", "db.wait.lock", "Ожидания блокировок", "мс"),
    info("5", "db.wait.io", "Ожидания диска", "мс"),
    ...Array.from({ length: 8 }, (_, i) => info(String(10 + i), "cpu.core." + i, "ядро " + i, "%")),
    info("30", "disk.c.free", "Свободно на C:", "ГБ"),
  ];
  const wave = (id, ts) => {
    const h = (ts % 86400) / 3600;
    const base = { "1": 35 + 30 * Math.sin(h / 3), "2": 6000 - 1500 * Math.sin(h / 4), "3": 2 + 2 * Math.sin(h), "4": 40 + 30 * Math.sin(h * 2), "5": 25 + 10 * Math.cos(h) }[id] ?? 50;
    return Math.max(0, base + (h > 13 && h < 14 ? 40 : 0));
  };
  const gapFrom = now - 9 * 3600, gapTo = now - 7 * 3600;
  f.ipc["qel/metrics.sources"] = { sources: [
    { id: "own_recording", title: "Своя запись", available: true, summary: "пишет каждые 10 секунд" },
    { id: "onec_event_log", title: "Журнал регистрации", available: false, summary: "не настроен", settings_tab: "access" },
  ], measure_until: null };
  f.ipc["qel/metrics.list"] = { series: list, hidden_count: 3 };
  f.ipc["qel/metrics.overview"] = { tiles: [
    { id: "cpu", title: "Процессор", verdict: "warn", current: 71.5, unit: "%", max: 96, max_ts: now - 3 * 3600, worst: { series_id: "1" }, summary: "" },
    { id: "memory", title: "Память", verdict: "ok", current: 5400, unit: "МБ", max: null, max_ts: null, worst: { series_id: "2" }, summary: "запас есть" },
    { id: "db", title: "База данных", verdict: "alarm", current: 12, unit: "", max: 40, max_ts: now - 3600, worst: null, summary: "долгие блокировки" },
  ], groups: [{ id: "cores", verdict: "warn", summary: "одно ядро занято" }], cores: 8, day_utc_offset_s: 10800 };
  f.ipc["qel/metrics.thresholds.get"] = { thresholds: [
    { key_pattern: "cpu.total", name: "ЦП", unit: "%", per_core: false, warn: 80, alarm: 95, warn_default: 80, alarm_default: 95, higher_is_worse: true },
  ] };
  f.ipc["qel/metrics.query"] = (p) => {
    const meta = list.find((s) => s.id === p.series_id);
    const points = [];
    for (let ts = p.from - (p.from % p.step_s) + p.step_s; ts < p.to; ts += p.step_s) {
      if (ts > gapFrom && ts < gapTo) continue;
      points.push([ts, Math.round(wave(p.series_id, ts) * 10) / 10]);
    }
    return { id: p.series_id, name: meta.name, unit: meta.unit, source: meta.source, step_s: p.step_s, day_utc_offset_s: 10800, points, gaps: [[gapFrom, gapTo]] };
  };
  f.ipc["qel/metrics.family"] = (p) => {
    const cols = []; for (let ts = p.from; ts < p.to; ts += 1800) cols.push(ts);
    return { name: "Ядра процессора", unit: "%", day_utc_offset_s: 10800, step_s: 1800,
      matrix: { rows: Array.from({ length: 8 }, (_, i) => ({ series_id: String(10 + i), key: "cpu.core." + i, name: "ядро " + i })), col_ts: cols,
        values: Array.from({ length: 8 }, (_, r) => cols.map((ts) => (ts > gapFrom && ts < gapTo ? null : Math.round(wave("1", ts + r * 1800))))), step_s: 1800 },
      band: [], rows_truncated: false, rows_total: 8 };
  };
  f.ipc["qel/metrics.moments"] = { moments: [
    { id: 1, ts: now - 5 * 3600, kind: "config_update", level: "info", source: "eventlog", title: "Обновление конфигурации ERP", details: null, infobase: "ERP" },
    { id: 2, ts: now - 3 * 3600, kind: "threshold", level: "warning", source: "service", title: "ЦП выше нормы 20 минут", details: null, infobase: null },
    { id: 3, ts: now - 2 * 3600, kind: "oslog", level: "error", source: "Service Control Manager", title: "Service Control Manager 7031: Служба 1С:Предприятие завершена", details: null, infobase: null },
  ] };
}`;

describe("diagnostics in chromium", () => {
  for (const theme of ["light", "dark"]) {
    it(`draws a day of the server (${theme})`, async () => {
      const page = await openWithFakeShell(suite.browser(), suite.url(), `${signedIn}\n${diagnosticsStore}\nlocalStorage.setItem("qel.theme", "${theme}");`);
      await page.getByRole("button", { name: "Диагностика" }).click();
      const main = page.getByRole("region", { name: "Главное" });
      await main.getByRole("img", { name: /Загрузка процессора: сейчас/ }).waitFor();
      await shoot(page, `diagnostics-top-${theme}`);
      await page.getByRole("button", { name: /Ядра/ }).click();
      await page.getByRole("img", { name: /Ядра процессора: рядов 8/ }).waitFor();
      const hatched = await page.locator(".diagnostics-main .chart-gap").count();
      expect(hatched).toBeGreaterThan(0);
      await page.setViewportSize({ width: 1280, height: 2400 });
      await shoot(page, `diagnostics-${theme}`);
      await main.locator(".chart-strips").first().click({ position: { x: 200, y: 50 } });
      await page.getByRole("textbox", { name: "Сообщение пользователя" }).waitFor();
      expect(await page.getByRole("textbox", { name: "Сообщение пользователя" }).inputValue()).toContain("всплеск на графике «Загрузка процессора»");
      await page.context().close();
    });
  }
});
