import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { BarChart, ChartFrame, LineChart, Sparkline, StackedBarChart } from "./Charts";
import type { SeriesRecord } from "./series";

const cpu: SeriesRecord = {
  id: "7",
  name: "Загрузка ЦП",
  unit: "%",
  source: "qel_service",
  step_s: 60,
  day_utc_offset_s: 0,
  points: [
    [0, 10, 20, 30],
    [60, 40],
    [300, 95],
  ],
  gaps: [[60, 300]],
};

// Drawing units are pixels here: the drawing is 640 wide at the left edge.
function pointer(container: HTMLElement, index = 0) {
  const svg = container.querySelectorAll("svg")[index] as SVGSVGElement;
  svg.getBoundingClientRect = () => ({ left: 0, top: 0, width: 640, height: 220, right: 640, bottom: 220, x: 0, y: 0, toJSON: () => ({}) });
  const layer = svg.querySelector(".chart-strips")!;
  return {
    move: (x: number) => fireEvent.mouseMove(layer, { clientX: x }),
    click: (x: number) => fireEvent.click(layer, { clientX: x }),
  };
}

describe("line chart", () => {
  it("shows the point under the pointer and picks its time", () => {
    const pick = vi.fn();
    const { container } = render(<LineChart series={cpu} threshold={{ value: 80 }} onPick={pick} />);
    const at = pointer(container);
    at.move(53);
    expect(screen.getByRole("tooltip").textContent).toBe("00:0020%10% … 30%");
    at.move(160);
    expect(screen.getByRole("tooltip").textContent).toBe("00:0140%");
    at.click(628.5);
    expect(pick).toHaveBeenCalledWith(300);
    fireEvent.mouseLeave(container.querySelector("svg")!);
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("hatches the gap with its text and picks the middle of it", () => {
    const pick = vi.fn();
    const { container } = render(<LineChart series={cpu} onPick={pick} />);
    const band = container.querySelector(".chart-gap")!;
    expect(band.querySelector("title")!.textContent).toBe("нет данных с 00:01 до 00:05 · источник: непрерывная запись службы");
    fireEvent.click(band);
    expect(pick).toHaveBeenCalledWith(180);
  });

  it("names the chart for screen readers and draws the threshold", () => {
    render(<LineChart series={cpu} threshold={{ value: 80, level: "alarm" }} />);
    const img = screen.getByRole("img");
    expect(img.getAttribute("aria-label")).toBe(
      "Загрузка ЦП: сейчас 95%, от 0% до 100%, разрывов: 1, норма 80%, источник: непрерывная запись службы",
    );
    expect(document.querySelector(".chart-threshold.level-alarm line")).not.toBeNull();
    expect(document.querySelector(".chart-end-dot.level-alarm")).not.toBeNull();
  });

  it("shows a mark's lines over a point and lists them under the chart", () => {
    const marks = [{ ts: 60, lines: ["обновление платформы", "8.3.24"], date: "" }];
    const { container } = render(<LineChart series={cpu} marks={marks} />);
    fireEvent.mouseEnter(container.querySelector(".chart-marks g")!);
    expect(screen.getByRole("tooltip").textContent).toBe("обновление платформы8.3.24");
    expect([...container.querySelectorAll(".chart-mark-list li")].map((li) => li.textContent)).toEqual([
      "обновление платформы",
      "8.3.24",
    ]);
  });
});

describe("value axis", () => {
  const big = (values: number[], unit = "МБ"): SeriesRecord => ({ ...cpu, unit, gaps: [], points: values.map((v, i) => [i * 60, v]) });

  it("writes the unit over the axis line, right of the widest tick label, and narrows a label too wide for its room", () => {
    const { container } = render(<LineChart series={big([12_345_678_901, 52_345_678_901])} />);
    const unit = container.querySelector(".chart-unit")!;
    const ticks = [...container.querySelectorAll(".chart-value-axis .chart-tick tspan")];
    expect(Number(unit.getAttribute("x"))).toBeGreaterThan(Math.max(...ticks.map((t) => Number(t.getAttribute("x")))));
    const wide = ticks.find((t) => t.textContent === "60000000000")!;
    expect([wide.getAttribute("textLength"), wide.getAttribute("lengthAdjust")]).toEqual(["42", "spacingAndGlyphs"]);
    expect(ticks.find((t) => t.textContent === "0")?.getAttribute("textLength") ?? null).toBeNull();
  });

  it("scales values near the largest number without Infinity or NaN", () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = render(<LineChart series={big([1e299, 1.5e300], "")} />);
    const texts = [...container.querySelectorAll(".chart-value-axis tspan")].map((t) => t.textContent);
    expect(texts.length).toBeGreaterThan(1);
    expect(texts.some((t) => /Infinity|NaN/.test(t ?? ""))).toBe(false);
    expect(container.innerHTML).not.toMatch(/NaN|Infinity/);
    expect(errors).not.toHaveBeenCalled();
  });
});

describe("frames and other forms", () => {
  const empty = { ...cpu, points: [], gaps: [] };

  it("an empty series shows only the empty label and the source, without the footer", () => {
    render(
      <ChartFrame series={empty} footer={<p>подвал</p>}>
        <LineChart series={empty} />
      </ChartFrame>,
    );
    expect(screen.getByText("нет данных · источник: непрерывная запись службы")).toBeTruthy();
    expect(screen.queryByText("подвал")).toBeNull();
    expect(screen.getByText("источник: непрерывная запись службы")).toBeTruthy();
  });

  it("bars rise from zero", () => {
    const { container } = render(<BarChart series={cpu} />);
    expect(container.querySelectorAll(".chart-bars rect")).toHaveLength(3);
  });

  it("a stacked chart sums the series, lists them and their sources", () => {
    const other: SeriesRecord = { ...cpu, id: "8", name: "Память", source: "os_counters", points: [[60, 5]], gaps: [] };
    const { container } = render(<StackedBarChart title="Вместе" series={[cpu, other]} />);
    pointer(container).move(167.2);
    expect(screen.getByRole("tooltip").textContent).toContain("всего 45%");
    expect(screen.getByText("источник: непрерывная запись службы, счётчики ОС")).toBeTruthy();
    expect(container.querySelectorAll(".chart-legend li")).toHaveLength(2);
  });

  it("a sparkline notes a gap", () => {
    render(<Sparkline series={cpu} />);
    expect(screen.getByText("разрыв в данных · источник: непрерывная запись службы")).toBeTruthy();
  });
});
