import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Family } from "../metrics/ops";
import { boundText, medianText } from "./durations";
import { HeatMap } from "./HeatMap";
import { cellOpacity, heatCells, heatFootnote, heatLayout } from "./heatmap";
import { RowChart } from "./RowChart";
import { daysModel, splitModel, spreadModel } from "./rowCharts";

const family = (rows: number, cols: number, value: (r: number, c: number) => number | null, over: Partial<Family> = {}): Family => ({
  name: "Ядра процессора",
  unit: "%",
  day_utc_offset_s: 0,
  matrix: {
    rows: Array.from({ length: rows }, (_, i) => ({ series_id: String(i), key: `cpu.core.${i}`, name: `ядро ${i}` })),
    col_ts: Array.from({ length: cols }, (_, i) => i * 300),
    values: Array.from({ length: rows }, (_, r) => Array.from({ length: cols }, (_, c) => value(r, c))),
    step_s: 300,
  },
  band: [],
  rows_truncated: false,
  ...over,
});

describe("heat map", () => {
  it("squeezes 200 rows to 4 units and labels every 4th", () => {
    const l = heatLayout(family(200, 3, () => 1));
    expect(l.rowH).toBe(4);
    expect(l.labelEvery).toBe(4);
  });

  it.each([
    [5, 0, 5],
    [0, 0, 1],
  ])("all values %i give a scale %i to %i", (v, min, max) => {
    expect(heatLayout(family(2, 2, () => v)).scale).toEqual({ min, max });
  });

  it("fades cells from 0.08 to 1 and counts cells without data", () => {
    expect(cellOpacity(0, { min: 0, max: 10 })).toBe(0.08);
    expect(cellOpacity(20, { min: 0, max: 10 })).toBe(1);
    const f = family(2, 3, (r, c) => (r === 1 && c === 2 ? null : r + c));
    render(<HeatMap family={f} />);
    expect(screen.getByRole("img").getAttribute("aria-label")).toBe(
      "Ядра процессора: рядов 2, интервалов 3, шкала от 0% до 2%, клеток без данных 1",
    );
  });

  it("draws every cell once, in one path per opacity and one hatched path", () => {
    const f = family(3, 4, (r, c) => (c === 3 ? null : r === 0 ? 5 : 10));
    const l = heatLayout(f);
    const cells = heatCells(f, l);
    const count = (d: string) => d.split("M").length - 1;
    expect(cells.map((c) => [c.opacity, count(c.d)])).toEqual([[0.54, 3], [null, 3], [1, 6]]);
    const { container } = render(<HeatMap family={f} />);
    expect(container.querySelectorAll(".heat-map svg path[fill^='url(']")).toHaveLength(1);
    expect(cells[0].d.startsWith(`M${l.left} ${l.top}h${l.colW}v${l.rowH}`)).toBe(true);
  });

  it("says when the family is empty and when rows were cut", () => {
    render(<HeatMap family={family(0, 0, () => null)} />);
    expect(screen.getByText("нет данных за период")).toBeTruthy();
    expect(heatFootnote(family(1, 1, () => 1, { rows_truncated: true, rows_total: 64 }))).toBe("показаны 1 рядов из 64");
    expect(heatFootnote(family(1, 1, () => 1, { rows_truncated: true }))).toBe("часть рядов не поместилась");
  });
});

describe("duration texts", () => {
  it.each([
    [800, "0,8 мс"],
    [1200, "1,2 мс"],
    [250_000, "0,25 с"],
    [7_200_000_000, "2 ч"],
    [90_000_000, "1,5 мин"],
  ])("bound %i µs reads %s", (us, text) => expect(boundText(us)).toBe(text));

  it.each([
    [45_000_000, "45 с"],
    [90_000_000, "1,5 мин"],
    [600, "меньше 1 мс"],
    [2_000_000, "2 с"],
    [7_200_000_000, "2 ч"],
  ])("median %i µs reads %s", (us, text) => expect(medianText(us)).toBe(text));
});

describe("row charts", () => {
  it("a split of nothing shows the cell's text", () => {
    render(<RowChart chart={{ kind: "split", sql_pct: 0, lock_pct: 0, code_pct: 0 }} fallback={<span>нет данных</span>} />);
    expect(screen.getByText("нет данных")).toBeTruthy();
  });

  it("splits time left to right in proportion", () => {
    const m = splitModel({ kind: "split", sql_pct: 50, lock_pct: 0, code_pct: 25 })!;
    expect(m.pieces.map((p) => [p.name, p.x, p.width])).toEqual([
      ["SQL", 0, 96],
      ["код 1С", 96, 48],
    ]);
    expect(m.label).toBe("Куда уходит время: SQL 50 %, блокировки 0 %, код 1С 25 %");
  });

  it("spreads bins with plural counts", () => {
    const m = spreadModel({
      kind: "spread",
      bins: [
        { lo_us: 800, hi_us: 1200, count: 3 },
        { lo_us: 1200, hi_us: 5000, count: 0 },
      ],
    })!;
    expect(m.slots[0].tip).toEqual(["от 0,8 мс до 1,2 мс", "3 выполнения"]);
    expect(m.slots[1]).toMatchObject({ barH: 0, tip: ["от 1,2 мс до 5 мс", "нет выполнений"] });
    expect(spreadModel({ kind: "spread", bins: [] })).toBeNull();
  });

  it("shows days with medians as bars and days without as dots, with their marks", () => {
    const chart = {
      kind: "days" as const,
      days: [
        { date: "2026-12-21", median_us: 1_000_000 },
        { date: "2026-12-22", median_us: null },
      ],
    };
    expect(daysModel(chart)!.slots[1]).toMatchObject({ barH: 0, tip: ["22.12 (вт)", "нет операций"] });
    const marks = [{ ts: 0, kind: "config_update", title: "обновление", date: "2026-12-21", lines: ["◆ 21.12 обновление"] }];
    const { container } = render(<RowChart chart={chart} fallback="—" marks={marks} />);
    fireEvent.mouseEnter(container.querySelector(".chart-marks")!);
    expect(screen.getByRole("tooltip").textContent).toBe("◆ 21.12 обновление");
    expect(screen.getByText("21.12")).toBeTruthy();
  });
});
