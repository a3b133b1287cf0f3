import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Block } from "../reports/document";
import { UsersCurve } from "./UsersCurve";
import { usersCurve } from "./usersCurve";

const cell = (value: number | null, text = value === null ? "—" : String(value)) => ({ value, text });
// Rows of [users, hours, median seconds].
const block = (rows: (number | null)[][], first = "users"): Block => ({
  id: "users", title: "Пользователи", scope: "server", state: "ready", enable_source: null, history: { days: 7, need_days: 7 },
  headline: null, series_refs: [], spark_refs: [], sources: [], coverage_gaps: [],
  details: [{
    title: "По числу пользователей",
    columns: [{ id: first, title: "Пользователей", unit: "" }, { id: "hours", title: "Часов", unit: "ч" }, { id: "median", title: "Медиана", unit: "с" }],
    rows: rows.map(([u, h, m]) => ({ cells: [cell(u, `${u}–${(u ?? 0) + 9}`), cell(h), cell(m, `${m} с`)], series_ref: null, chart: null })),
    rows_by_harm: false,
  }],
});

describe("users curve", () => {
  it.each([
    ["five points of three hours and more", [[10, 3, 1], [20, 4, 1.5], [30, 5, 2], [40, 6, 3], [50, 3, 4]], true],
    ["six points, one of two hours", [[10, 3, 1], [20, 4, 1.5], [30, 2, 2], [40, 6, 3], [50, 3, 4], [60, 9, 5]], false],
    ["four points", [[10, 3, 1], [20, 4, 1.5], [30, 5, 2], [40, 6, 3]], false],
  ])("%s: line drawn %s", (_, rows, drawn) => {
    const m = usersCurve(block(rows))!;
    expect(m.line !== null).toBe(drawn);
    expect(m.caption.endsWith(" · мало данных для кривой")).toBe(!drawn);
    expect(m.points).toHaveLength(rows.length);
  });

  it("places points by users and median and ticks the axes up to their largest values", () => {
    const m = usersCurve(block([[0, 3, 0], [25, 3, 2.5], [50, 3, 5], [null, 3, 9], [60, null, null]]))!;
    expect(m.points.map((p) => [p.x, p.y])).toEqual([
      [m.plot.x, m.plot.y + m.plot.h],
      [m.plot.x + m.plot.w / 2, m.plot.y + m.plot.h / 2],
      [m.plot.x + m.plot.w, m.plot.y],
    ]);
    expect(m.valueTicks.map((t) => t.label)).toEqual(["0 с", "2 с", "4 с"]);
    expect(m.userTicks.map((t) => t.label)).toEqual(["0", "20", "40"]);
  });

  it("needs a users table with a median column", () => {
    expect(usersCurve(block([[10, 3, 1]], "bucket"))).toBeNull();
    expect(usersCurve(block([[null, 3, 1]]))).toBeNull();
  });

  it("titles every point and labels the drawing", () => {
    const m = usersCurve(block([[10, 2, 45]]))!;
    expect(m.points[0].hours).toBe(2);
    render(<UsersCurve block={block([[10, 2, 45]])} />);
    expect(screen.getByRole("img", { name: "Время операций против числа активных пользователей" })).toBeTruthy();
    expect(document.querySelector("circle title")!.textContent).toBe("10–19 одновременно · медиана 45 с");
    expect(document.querySelector("path.chart-line")).toBeNull();
    expect(screen.getByText("Медиана времени операций по числу активных пользователей · по часам техжурнала · мало данных для кривой")).toBeTruthy();
  });
});
