import { describe, expect, it } from "vitest";
import { openWithFakeShell, shoot, staticPageSuite } from "./harness";
import { signedIn } from "./fixtures";

const suite = staticPageSuite();

// A report of two weeks with a ready block, a collecting one and one to enable,
// built by the scripted shell for whatever period the page asks.
const reportStore = `{
  const f = window.__qelFake;
  const ref = (id, from, to) => "qel-metrics:" + id + ":" + from + ":" + to + ":3600";
  f.ipc["qel/metrics.moments"] = { moments: [] };
  f.ipc["qel/report_summary.get"] = { summary: { infobase: "all", period_days: 7, period: { from: 0, to: 1 }, summary: "Неделя прошла ровно: проведение документов стало медленнее на пятую часть.",
    paragraphs: ["Основной рост — «Реализация товаров» по вечерам.", "Железа хватает: процессор занят меньше чем наполовину."], hardware_verdict: null, skill_version: "1", created_at: new Date().toISOString() } };
  f.ipc["qel/report.list"] = { reports: [] };
  f.ipc["qel/metrics.query"] = (p) => {
    const points = []; for (let ts = p.from; ts < p.to; ts += p.step_s) points.push([ts, 1 + Math.abs(Math.sin(ts / 20000)) * 3]);
    return { id: p.series_id, name: "Проведение «Реализация товаров»", unit: "с", source: "qel_service", step_s: p.step_s, day_utc_offset_s: 10800, points, gaps: [] };
  };
  f.ipc["qel/report.build"] = (req) => ({
    header: { server: "srv-1c-01", infobase: req.infobase, infobases: [{ id: "erp", name: "ERP" }], period: req.period,
      compare: req.compare && { period: req.compare, active_users: 84, compare_active_users: 79, users_note: null } },
    readiness: { total: 3, ready: 1, collecting: 1, needs_enable: 1, unavailable: 0 },
    passport: { summary: "8 ядер · 64 ГБ памяти · SQL Server 2019 · платформа 8.3.24", warnings: [{ id: "maxdop", text: "MAXDOP не задан", source: "dbms" }], facts: [] },
    infobases_view: null,
    day_utc_offset_s: 10800,
    blocks: [
      { id: "posting", title: "Проведение документов", scope: "infobase", state: "ready", enable_source: null, history: { days: 7, need_days: 7 },
        headline: { text: "обычно 2,4 с, почти всегда 7,9 с", value: 2.4, change: { text: "медленнее на 21 %", verdict: "worse" } },
        series_refs: [ref(5, req.period.from, req.period.to)], spark_refs: [ref(5, req.period.from, req.period.to)],
        details: [{ title: "Документы", columns: [{ id: "name", title: "Документ", unit: "" }, { id: "count", title: "Проведений", unit: "" }, { id: "median", title: "Обычно", unit: "с" }, { id: "split", title: "Куда уходит время", unit: "" }],
          rows: [["Реализация товаров", 1204, 2.4, [61, 12, 27]], ["Поступление товаров", 388, 1.1, [40, 5, 55]], ["Перемещение", 120, 0.7, [30, 0, 70]], ["Возврат", 33, 3.2, [80, 10, 10]], ["Списание", 8, 0.4, [10, 0, 90]]].map((r) => ({
            cells: [{ text: r[0], value: null }, { text: String(r[1]), value: r[1] }, { text: String(r[2]).replace(".", ","), value: r[2] }, { text: r[3][0] + " % SQL", value: null }],
            series_ref: null, chart: { kind: "split", sql_pct: r[3][0], lock_pct: r[3][1], code_pct: r[3][2] } })), rows_by_harm: true }],
        sources: ["techlog"], coverage_gaps: [] },
      { id: "users", title: "Пользователи и сеансы", scope: "infobase", state: "collecting", enable_source: null, history: { days: 3, need_days: 14 }, headline: null,
        series_refs: [], spark_refs: [], details: [], sources: ["eventlog"], coverage_gaps: [] },
      { id: "queries", title: "Тяжёлые запросы", scope: "server", state: "needs_enable", enable_source: "dbms", history: { days: 0, need_days: 7 }, headline: null,
        series_refs: [], spark_refs: [], details: [], sources: [], coverage_gaps: [] },
    ],
  });
}`;

describe("reports in chromium", () => {
  for (const theme of ["light", "dark"]) {
    it(`shows a week's report (${theme})`, async () => {
      const page = await openWithFakeShell(suite.browser(), suite.url(), `${signedIn}\n${reportStore}\nlocalStorage.setItem("qel.theme", "${theme}");`);
      await page.getByRole("button", { name: "Отчёты" }).click();
      await page.getByText("Готов 1 блок из 3 · 1 собирается · 1 нужно включить").waitFor();
      await page.getByRole("button", { name: "▸ Проведение документов" }).click();
      await page.getByRole("region", { name: "Подробности: Проведение документов" }).getByRole("button", { name: "ещё 2 строки ▸" }).waitFor();
      await page.setViewportSize({ width: 1280, height: 1700 });
      await shoot(page, `reports-${theme}`);
      expect(await page.getByRole("button", { name: "PDF" }).isEnabled()).toBe(true);
      await page.context().close();
    });
  }
});
