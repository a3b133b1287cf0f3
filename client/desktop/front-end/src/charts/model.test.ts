import { describe, expect, it } from "vitest";
import { clockLabel, gapText, numberText, sourceLabel } from "./format";
import { barWidth, buildModel, marksInRange, pathScale, presets, sliceTexts, thinLine, tidyTicks, tooltipShift } from "./model";
import { seriesColour, stackSeries, type SeriesRecord } from "./series";

const series = (points: number[][], extra: Partial<SeriesRecord> = {}): SeriesRecord => ({
  id: "1",
  name: "ЦП",
  unit: "%",
  source: "os_counters",
  step_s: 60,
  day_utc_offset_s: 3 * 3600,
  points,
  gaps: [],
  ...extra,
});

describe("number and time texts", () => {
  it.each([
    [1234.5, "МБ", "1235 МБ"],
    [12.34, "%", "12,3%"],
    [0.126, "", "0,13"],
    [12, "", "12"],
    [-12.34, "", "-12,3"],
    [-0.001, "", "0"],
  ])("%f %s → %s", (v, unit, text) => expect(numberText(v, unit)).toBe(text));

  it.each([
    [0, 3600, 0, "01:00"],
    [0, 0, 86_400, "00:00"],
    [0, 0, 86_401, "01.01 00:00"],
    [1_700_000_000, 10_800, 31 * 86_400, "15.11"],
  ])("clock label of %i (offset %i, span %i) is %s", (t, o, s, text) => expect(clockLabel(t, o, s)).toBe(text));

  it("names sources and keeps unknown ones as they are", () => {
    expect(sourceLabel("qel_service")).toBe("непрерывная запись службы");
    expect(sourceLabel("something")).toBe("something");
    expect(gapText(60, 300, 0, "os_counters")).toBe("нет данных с 00:01 до 00:05 · источник: счётчики ОС");
  });

  // 30.12.2026 16:33 to 31.12.2026 16:20 at the server's offset of three hours.
  it.each([
    [1_798_637_580, 1_798_723_200, 10_800, "нет данных с 30.12 16:33 до 31.12 16:20"],
    [1_798_637_580, 1_798_640_400, 10_800, "нет данных с 16:33 до 17:20"],
    [1_798_664_340, 1_798_664_460, 10_800, "нет данных с 30.12 23:59 до 31.12 00:01"],
  ])("a gap from %i to %i (offset %i) that crosses midnight names its days", (from, to, offset, text) =>
    expect(gapText(from, to, offset, "os_counters")).toBe(`${text} · источник: счётчики ОС`),
  );
});

describe("value scale", () => {
  it.each([
    [[7, 7], 6, 8, [7]],
    [[0, 0], 0, 1, [0]],
    [[-3, -3], -4, -2, [-3]],
    [[0.3, 9.6], 0, 10, [0, 2.5, 5, 7.5, 10]],
    // Means of a steady 0.2 apart by rounding alone are one value.
    [[0.19999999999999998, 0.20000000000000004], 0, 1.2, [0.2]],
    [[2048.0000000000005, 2047.9999999999998], 2047, 2049, [2048]],
    [[1e300, 1e300 * (1 + 1e-15)], 9e299, 1.1e300, [1e300]],
  ])("values %j give %f to %f", ([lo, hi], min, max, ticks) => {
    const m = buildModel(series([[0, lo], [60, hi]]), presets.standard);
    expect(m.scale).toMatchObject({ min, max, ticks });
  });

  it("draws a series steady up to rounding as a flat line with finite places", () => {
    const points = [0, 1, 2, 3].map((i) => [i * 3600, 0.2 + (i % 2 ? 1 : -1) * 1e-16, 0.2, 0.2 + 2e-16]);
    for (const geo of [presets.standard, presets.statusTile]) {
      const m = buildModel(series(points, { step_s: 3600 }), geo);
      const ys = [0, 3600, 7200, 10_800].map((t) => m.y(0.2 + (t % 7200 ? 1e-16 : 0)));
      expect(ys.every((y) => Number.isFinite(y) && y === ys[0])).toBe(true);
      expect(m.paths.join(" ")).not.toMatch(/NaN|Infinity/);
      expect(m.endDot && Number.isFinite(m.endDot.y)).toBe(true);
    }
  });

  it("uses three ticks on a low plot and rounds them to ten decimals", () => {
    expect(tidyTicks(0, 0.3, 3).ticks).toEqual([0, 0.1, 0.2, 0.3]);
    expect(buildModel(series([[0, 0.3], [60, 9.6]]), presets.statusTile).scale.ticks).toEqual([0, 5, 10]);
  });

  it("places a far threshold off the scale and widens the scale for a near one", () => {
    const values = series([[0, 0], [60, 50]]);
    const far = buildModel(values, presets.standard, { threshold: { value: 500 } });
    expect(far.scale.off).toBe("above");
    expect(far.threshold).toMatchObject({ onScale: false, label: "норма 500% ↑", y: far.plot.y });
    expect(far.excess).toEqual([]);
    const near = buildModel(values, presets.standard, { threshold: { value: 90, label: "предел", level: "alarm" } });
    expect(near.scale.max).toBeGreaterThanOrEqual(90);
    expect(near.threshold).toMatchObject({ onScale: true, label: "предел 90%", level: "alarm", y: near.y(90) });
  });

  it("has no threshold without a finite value and a 0–1 scale", () => {
    const m = buildModel(series([]), presets.standard, { threshold: { value: 5 } });
    expect(m).toMatchObject({ empty: true, threshold: null, scale: { min: 0, max: 1, ticks: [0, 1] } });
    expect(m.emptyLabel).toBe("нет данных · источник: счётчики ОС");
    expect(m.label).toBe("ЦП: нет данных, источник: счётчики ОС");
    expect(m.timeTicks).toEqual([]);
  });

  it("bars hold zero", () => {
    const m = buildModel(series([[0, 40], [60, 50]]), presets.standard, { zeroBased: true });
    expect(m.scale.min).toBe(0);
  });
});

describe("segments and gap bands", () => {
  it("cuts at two missing steps and hatches the hole with its gap text", () => {
    const m = buildModel(series([[0, 5], [60, 7], [300, 6]], { day_utc_offset_s: 0 }), presets.standard);
    expect(m.segments.map((s) => s.map((p) => p.ts))).toEqual([[0, 60], [300]]);
    expect(m.bands).toHaveLength(1);
    expect(m.bands[0]).toMatchObject({ from: 60, to: 300, title: "нет данных с 00:01 до 00:05 · источник: счётчики ОС", labelled: true });
    expect(m.paths).toHaveLength(1);
  });

  it("gives a band the record's own gap even when it reaches beyond the hole", () => {
    const m = buildModel(series([[0, 5], [60, 7], [120, 6]], { gaps: [[90, 100], [30, 400]] }), presets.standard);
    // Both gaps cut; the range grows to the end of the long one, and each
    // hole takes the first gap of the record that overlaps it.
    expect(m.time).toEqual({ min: 0, max: 400 });
    expect(m.segments).toHaveLength(3);
    expect(m.bands.map((b) => [b.from, b.to])).toEqual([[30, 400], [90, 100], [30, 400]]);
  });

  it("gives slices the free width of a band between points", () => {
    const m = buildModel(series([[0, 5], [60, 7], [300, 6], [360, 6]]), presets.standard);
    const [a, b, c, d] = m.slices;
    const band = m.bands[0];
    expect(a.left).toBe(m.plot.x);
    expect(b.right).toBe(band.left);
    expect(c.left).toBe(band.right);
    expect(d.right).toBe(m.plot.x + m.plot.w);
    expect(a.right).toBe((m.segments[0][0].x + m.segments[0][1].x) / 2);
  });

  it("starts the first slice after a leading band", () => {
    const m = buildModel(series([[600, 5], [660, 7]], { gaps: [[0, 600]] }), presets.standard);
    expect(m.bands[0].left).toBe(m.plot.x);
    expect(m.slices[0].left).toBe(m.bands[0].right);
  });

  it("shows the min–max range of quadruples", () => {
    const m = buildModel(series([[0, 1, 2, 3], [60, 2, 3, 4]], { unit: "" }), presets.standard);
    expect(m.rangeShapes).toHaveLength(1);
    expect(sliceTexts(m, m.slices[0], "").range).toBe("1 … 3");
  });

  it("drops points that are not finite", () => {
    const m = buildModel(series([[0, NaN], [Infinity, 1], [60, 2]]), presets.standard);
    expect(m.points).toEqual([{ ts: 60, value: 2, min: null, max: null }]);
    expect(m.timeTicks).toHaveLength(1);
  });

  // Replies come from outside: every odd point is left out, the rest kept in order.
  it.each([
    ["a time that is not a number", [["60", 1]], []],
    ["a value that is not a number", [[60, "1"]], []],
    ["a point of one number", [[60]], []],
    ["a point that is not a list", [null, { ts: 60 }], []],
    ["an infinite middle of a range", [[60, 1, -Infinity, 3]], []],
    ["a range without its ends", [[60, null, 2, "3"]], [{ ts: 60, value: 2, min: null, max: null }]],
    ["a range with both ends", [[60, 1, 2, 3]], [{ ts: 60, value: 2, min: 1, max: 3 }]],
    ["extra members after the value", [[60, 2, 5]], [{ ts: 60, value: 2, min: null, max: null }]],
  ])("reads %s", (_, points, kept) => {
    const m = buildModel(series([[0, 7], ...(points as number[][])]), presets.standard);
    expect(m.points).toEqual([{ ts: 0, value: 7, min: null, max: null }, ...kept]);
  });
});

describe("threshold excess and end dot", () => {
  it("starts the excess path at the interpolated crossing", () => {
    const m = buildModel(series([[0, 70], [60, 90], [120, 70]], { unit: "" }), presets.standard, { threshold: { value: 80 } });
    const xMid = m.x(30);
    expect(m.excess).toEqual([`M${xMid} ${m.y(80)} L${m.x(60)} ${m.y(90)} L${m.x(90)} ${m.y(80)}`]);
  });

  it("draws the end dot only at the end of the range, in the level's colour when above", () => {
    const above = buildModel(series([[0, 70], [60, 90]]), presets.standard, { threshold: { value: 80, level: "alarm" } });
    expect(above.endDot).toMatchObject({ level: "alarm" });
    const trailingGap = buildModel(series([[0, 70], [60, 90]], { gaps: [[60, 600]] }), presets.standard);
    expect(trailingGap.endDot).toBeNull();
  });

  it("for a lower-is-worse norm the excess lies below it and the end dot reaches it at its value", () => {
    const free = { threshold: { value: 2048, higherIsWorse: false } };
    const healthy = buildModel(series([[0, 4096], [60, 9216], [120, 6144]], { unit: "МБ" }), presets.standard, free);
    expect(healthy.threshold).toMatchObject({ onScale: true, value: 2048 });
    expect([healthy.excess, healthy.endDot?.level]).toEqual([[], null]);

    const low = buildModel(series([[0, 3072], [60, 1024], [120, 2048]], { unit: "МБ" }), presets.standard, free);
    expect(low.excess).toEqual([`M${low.x(30)} ${low.y(2048)} L${low.x(60)} ${low.y(1024)} L${low.x(120)} ${low.y(2048)}`]);
    expect(low.endDot?.level).toBe("warn");
  });

  it("describes the chart for screen readers", () => {
    const m = buildModel(series([[0, 5], [60, 7], [300, 6]]), presets.standard, { threshold: { value: 8 } });
    expect(m.label).toBe("ЦП: сейчас 6%, от 5% до 8%, разрывов: 1, норма 8%, источник: счётчики ОС");
  });
});

describe("bars, stacks, colours, marks and tooltips", () => {
  it("bars are at most 0.7 of the step's width", () => {
    const m = buildModel(series([[0, 1], [60, 2], [600, 3]]), presets.standard, { zeroBased: true });
    expect(barWidth(m)).toBeCloseTo((m.x(60) - m.x(0)) * 0.7, 5);
  });

  it("stacks series by time with the common gaps", () => {
    const a = series([[0, 1], [60, 2]], { id: "a", gaps: [[100, 200], [300, 400]] });
    const b = series([[60, 3], [120, 4]], { id: "b", source: "qel_service", step_s: 300, gaps: [[150, 350]] });
    const { record, columns } = stackSeries("Вместе", [a, b]);
    expect(record).toMatchObject({ id: "a+b", name: "Вместе", source: "unknown", step_s: 300 });
    expect(record.points).toEqual([[0, 1], [60, 5], [120, 4]]);
    expect(record.gaps).toEqual([[150, 200], [300, 350]]);
    expect(columns[0].values).toEqual([1, null]);
    expect(stackSeries("x", [a, series([], { gaps: [[500, 600]] })]).record.gaps).toEqual([]);
  });

  it("colours series accent, warning, danger and then paler", () => {
    expect([0, 1, 2, 3].map(seriesColour)).toEqual([
      { colour: "accent", opacity: 1 },
      { colour: "warning", opacity: 1 },
      { colour: "danger", opacity: 1 },
      { colour: "accent", opacity: 0.62 },
    ]);
  });

  it("keeps marks inside the time range, both ends included", () => {
    const m = buildModel(series([[0, 1], [60, 2]]), presets.standard);
    const marks = [0, 60, 61].map((ts) => ({ ts, lines: [`at ${ts}`], date: "" }));
    expect(marksInRange(m, marks).map((k) => k.ts)).toEqual([0, 60]);
  });

  it.each([
    [0.05, 0.5, 0, -130],
    [0.95, 0.1, -100, 24],
    [0.5, 0.5, -50, -130],
  ])("tooltip at %f, %f shifts %i, %i", (fx, fy, x, y) => expect(tooltipShift(fx, fy)).toEqual({ x, y }));
});

describe("a month of points", () => {
  const month = Array.from({ length: 8640 }, (_, i) => [i * 300, 40 + 30 * Math.sin(i / 24) + (i % 7)]);
  // The places and heights a path holds, in the chart's units: line paths are
  // written in hundredths of them, and their line-to commands left implicit.
  const drawnOf = (path: string, scaled = true) => {
    const numbers = path.replace(/[ML]/g, " ").trim().split(/ +/).map((s) => (scaled ? Number(s) / (1 / pathScale) : Number(s)));
    return Array.from({ length: numbers.length / 2 }, (_, i) => [numbers[2 * i], numbers[2 * i + 1]]);
  };

  // Of each pixel column of the points, the path holds the first, highest, lowest and last.
  function expectColumnsKept(path: string, points: readonly { x: number; y: number }[], scaled = true) {
    const drawn = drawnOf(path, scaled);
    for (const column of new Set(points.map((p) => Math.floor(p.x)))) {
      const inColumn = points.filter((p) => Math.floor(p.x) === column);
      const kept = drawn.filter(([x]) => Math.floor(x) === column).map(([, y]) => y);
      expect(kept[0]).toBe(inColumn[0].y);
      expect(kept.at(-1)).toBe(inColumn.at(-1)!.y);
      expect(Math.min(...kept)).toBe(Math.min(...inColumn.map((p) => p.y)));
      expect(Math.max(...kept)).toBe(Math.max(...inColumn.map((p) => p.y)));
    }
  }

  it("keeps of each pixel column its first, highest, lowest and last point", () => {
    const m = buildModel(series(month, { step_s: 300 }), presets.standard);
    expect(drawnOf(m.paths[0]).length).toBeLessThanOrEqual(4 * Math.ceil(m.plot.w + 1));
    expectColumnsKept(m.paths[0], m.segments[0]);
    // Hovering still finds every point.
    expect(m.slices).toHaveLength(8640);
  });

  it("thins each segment of a cut month by its own columns and leaves a short one whole", () => {
    const cut = month.filter((_, i) => i < 4000 || (i >= 4010 && i < 8000) || (i >= 8010 && i < 8015));
    const m = buildModel(series(cut, { step_s: 300 }), presets.standard);
    expect(m.segments.map((s) => s.length)).toEqual([4000, 3990, 5]);
    expect(m.paths).toHaveLength(3);
    expectColumnsKept(m.paths[0], m.segments[0]);
    expectColumnsKept(m.paths[1], m.segments[1]);
    expect(m.paths[2]).toMatch(/^M-?\d+( -?\d+)*$/);
    expect(drawnOf(m.paths[2])).toEqual(m.segments[2].map((p) => [p.x, p.y]));
    expect(m.last).toEqual(m.segments[2][4]);
  });

  it("thins a long excess like the line under it", () => {
    const m = buildModel(series(month, { step_s: 300 }), presets.standard, { threshold: { value: 5 } });
    expect(m.threshold?.onScale).toBe(true);
    expect(m.excess).toHaveLength(1);
    expect(drawnOf(m.excess[0], false).length).toBeLessThanOrEqual(4 * Math.ceil(m.plot.w + 1));
    expectColumnsKept(m.excess[0], m.segments[0], false);
  });

  it("leaves a short line as it is", () => {
    const line = [0, 1, 2, 3, 4].map((x) => ({ x, y: x * 2 }));
    expect(thinLine(line)).toBe(line);
  });
});
