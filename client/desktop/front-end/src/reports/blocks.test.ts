import { describe, expect, it } from "vitest";
import { blockCoverage, blockQuestion, changeTone, coverageStrip, coverageText, emptyPanelText, mainText, panelCharts, preliminaryNote, progress, sparkRefs, tableView } from "./blocks";
import type { Block, DetailTable } from "./document";
import { rangeLabel } from "./document";

const block = (over: Partial<Block> = {}): Block => ({
  id: "posting",
  title: "Проведение документов",
  scope: "infobase",
  state: "ready",
  enable_source: null,
  history: { days: 7, need_days: 7 },
  headline: null,
  series_refs: [],
  spark_refs: [],
  details: [],
  sources: ["techlog"],
  coverage_gaps: [],
  ...over,
});

const ref = (id: string) => `qel-metrics:${id}:0:3600:60`;

describe("block rows", () => {
  it("a collecting block without headline counts its days", () => {
    const b = block({ state: "collecting", history: { days: 3, need_days: 30 } });
    expect(mainText(b)).toBe("3 из 30 дней");
    expect(progress(b)).toBeCloseTo(0.1);
  });

  it("a ready block with an early headline is marked preliminary", () => {
    const b = block({ history: { days: 5, need_days: 7 }, headline: { text: "медленнее на 20 %", value: 20, change: null } });
    expect(mainText(b)).toBe("медленнее на 20 %");
    expect(preliminaryNote(b)).toBe("предварительно, 5 из 7 дней");
    expect(mainText(block())).toBe("данных за период нет");
  });

  it("shows no sparkline when a spark reference is not valid", () => {
    const b = block({ spark_refs: [ref("1"), "qel-metrics:2:5:5:60"], series_refs: [ref("3")] });
    expect(sparkRefs(b)).toEqual([]);
    expect(panelCharts(b).main).toEqual([]);
    const one = block({ spark_refs: [], series_refs: [ref("3"), ref("4")] });
    expect(panelCharts(one)).toEqual({ main: [ref("3")], further: [ref("4")] });
  });

  it.each([
    ["worse", "worse"],
    ["appeared", "worse"],
    ["gone", "better"],
    ["same", "neutral"],
  ])("verdict %s has the %s tone", (v, tone) => expect(changeTone(v)).toBe(tone));

  it("says why a panel is empty", () => {
    expect(emptyPanelText(block({ state: "needs_enable" }))).toBe("Подробностей нет: источник данных не включён.");
    expect(emptyPanelText(block({ state: "collecting", history: { days: 1, need_days: 7 } }))).toBe(
      "Подробности появятся, когда соберётся история: 1 из 7 дней.",
    );
  });
});

describe("coverage and tables", () => {
  const t = (h: number, m = 0) => Date.UTC(2026, 11, 10, h, m) / 1000;
  it("lists three gaps and counts the rest; a gap within a day keeps one date", () => {
    const gaps: [number, number][] = [[t(8), t(11, 30)], [t(12), t(13)], [t(14), t(15)], [t(16), t(17)], [t(23), t(25)]];
    expect(coverageText({ gaps, recordedFrom: null }, 0)).toBe("нет данных: 10.12 08:00–11:30, 10.12 12:00–13:00, 10.12 14:00–15:00 и ещё 2");
    expect(coverageText({ gaps, recordedFrom: null }, 0, true)).toContain("10.12 23:00–11.12 01:00");
  });

  // A collector started inside the period: before its first point there is
  // no data, though no gap names that stretch.
  const period = { from: t(0), to: t(24) };
  it.each([
    ["whole period recorded", [], null, 0, "", "Период покрыт целиком", []],
    ["recording began late", [], t(23, 50), 0, "запись идёт с 10.12 23:50", "Период покрыт с разрывами", [{ left: 0, width: 99.31 }]],
    ["late start told at the day's offset", [], t(23, 50), 3 * 3600, "запись идёт с 11.12 02:50", "Период покрыт с разрывами", [{ left: 0, width: 99.31 }]],
    [
      "late start then a gap",
      [[t(23, 55), t(23, 58)]],
      t(23, 50),
      0,
      "запись идёт с 10.12 23:50; нет данных: 10.12 23:55–23:58",
      "Период покрыт с разрывами",
      [{ left: 0, width: 99.31 }, { left: 99.65, width: 0.21 }],
    ],
    ["a start at the period's start marks nothing", [], t(0), 0, "запись идёт с 10.12 00:00", "Период покрыт целиком", []],
  ] as const)("coverage: %s", (_, gaps, recordedFrom, offset, text, name, marks) => {
    const coverage = { gaps: gaps as readonly [number, number][], recordedFrom };
    expect(coverageText(coverage, offset)).toBe(text);
    expect(coverageStrip(coverage, period)).toEqual({ name, marks });
  });

  it.each([
    ["a saved report without the member", {}, { gaps: [], recordedFrom: null }],
    ["a null start", { recorded_from: null }, { gaps: [], recordedFrom: null }],
    ["a start", { recorded_from: t(9) }, { gaps: [], recordedFrom: t(9) }],
    ["no source", { coverage_gaps: null, recorded_from: null }, null],
  ] as const)("a block's coverage from %s", (_, over, coverage) => {
    expect(blockCoverage(block(over))).toEqual(coverage);
  });

  const table = (rows: number): DetailTable => ({
    title: "Операции",
    columns: [
      { id: "name", title: "Операция", unit: "" },
      { id: "median", title: "Обычно", unit: "с" },
      { id: "change", title: "Изменение", unit: "" },
    ],
    rows: Array.from({ length: rows }, (_, i) => ({
      cells: [{ text: `оп ${i}`, value: null }, { text: "1", value: 1 }, { text: "+5 %", value: 5 }],
      series_ref: null,
      chart: null,
    })),
    rows_by_harm: true,
  });

  it("folds a harm-sorted table of five rows to three", () => {
    expect(tableView(table(5))).toMatchObject({ hidden: 2, moreText: "ещё 2 строки ▸" });
    expect(tableView(table(4))).toMatchObject({ hidden: 0, moreText: null });
    expect(tableView(table(5), true).hidden).toBe(0);
    expect(tableView(table(1)).columns).toEqual([
      { label: "Операция", numeric: false },
      { label: "Обычно, с", numeric: true },
      { label: "Изменение", numeric: false },
    ]);
  });
});

describe("report texts", () => {
  it("labels ranges in the server's days, with years when they differ", () => {
    const midnight = Date.UTC(2026, 11, 21) / 1000 - 10_800;
    expect(rangeLabel({ from: midnight, to: midnight + 7 * 86_400 }, 10_800)).toBe("21.12–27.12");
    const newYear = Date.UTC(2026, 11, 30) / 1000;
    expect(rangeLabel({ from: newYear, to: newYear + 4 * 86_400 }, 0)).toBe("30.12.2026–02.01.2027");
  });

  it("asks about a block with the report's context", () => {
    const b = block({ scope: "server", state: "needs_enable", headline: null });
    const from = Date.UTC(2026, 11, 21) / 1000;
    expect(blockQuestion(b, { server: "srv1c", infobaseName: null, period: { from, to: from + 7 * 86_400 }, offset: 0 })).toBe(
      "Разберись по отчёту о производительности. Сервер srv1c, все базы, период с 21.12.2026 по 27.12.2026. Блок «Проведение документов» (весь сервер): нужно включить. В чём причина и что с этим делать?",
    );
  });
});
