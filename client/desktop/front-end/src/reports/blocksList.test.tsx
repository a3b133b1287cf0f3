import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { HandoverContext } from "../series/handover";
import { SeriesSourceProvider } from "../series/SeriesContext";
import { BlocksList } from "./BlocksList";
import type { ReportDocument } from "./document";

const from = Date.UTC(2026, 11, 21) / 1000;
const report: ReportDocument = {
  header: { server: "srv1c", infobase: "ut", infobases: [{ id: "ut", name: "УТ" }], period: { from, to: from + 7 * 86_400 }, compare: null },
  readiness: { total: 2, ready: 1, collecting: 1, needs_enable: 0, unavailable: 0 },
  passport: null,
  infobases_view: null,
  day_utc_offset_s: 0,
  blocks: [
    {
      id: "posting",
      title: "Проведение",
      scope: "infobase",
      state: "ready",
      enable_source: null,
      history: { days: 7, need_days: 7 },
      headline: { text: "медленнее на 20 %", value: 20, change: { text: "хуже", verdict: "worse" } },
      series_refs: [],
      spark_refs: [],
      details: [
        {
          title: "Документы",
          columns: [
            { id: "name", title: "Документ", unit: "" },
            { id: "median", title: "Обычно", unit: "с" },
          ],
          rows: ["А", "Б", "В", "Г", "Д"].map((n, i) => ({ cells: [{ text: n, value: null }, { text: String(i), value: i }], series_ref: null, chart: null })),
          rows_by_harm: true,
        },
      ],
      sources: ["techlog"],
      coverage_gaps: [],
    },
    {
      id: "queries",
      title: "Запросы",
      scope: "server",
      state: "needs_enable",
      enable_source: "dbms",
      history: { days: 0, need_days: 7 },
      headline: null,
      series_refs: [],
      spark_refs: [],
      details: [],
      sources: [],
      coverage_gaps: null,
    },
  ],
};

describe("report blocks", () => {
  it("expands a block, folds its harm-sorted table and opens an investigation", () => {
    const openInvestigation = vi.fn();
    const openSources = vi.fn();
    render(
      <HandoverContext.Provider value={{ openDiagnostics: () => {}, openInvestigation }}>
        <SeriesSourceProvider loader={async () => null}>
          <BlocksList report={report} links={{ live: true, infobaseName: "УТ", openSources }} marks={[]} />
        </SeriesSourceProvider>
      </HandoverContext.Provider>,
    );
    expect(screen.getByText("хуже").className).toBe("change-worse");
    fireEvent.click(screen.getByRole("button", { name: "▸ Проведение" }));
    const panel = screen.getByRole("region", { name: "Подробности: Проведение" });
    expect(panel.querySelectorAll("tbody tr")).toHaveLength(3);
    fireEvent.click(screen.getByRole("button", { name: "ещё 2 строки ▸" }));
    expect(panel.querySelectorAll("tbody tr")).toHaveLength(5);
    expect(screen.getByRole("button", { name: "Показать на «Диагностике»" }).getAttribute("title")).toBe("У блока пока нет рядов для графика");
    fireEvent.click(screen.getByRole("button", { name: "Открыть расследование" }));
    expect(openInvestigation.mock.calls[0][0]).toEqual({
      question:
        "Разберись по отчёту о производительности. Сервер srv1c, база «УТ», период с 21.12.2026 по 27.12.2026. Блок «Проведение»: медленнее на 20 %. В чём причина и что с этим делать?",
      infobaseId: "ut",
    });
    fireEvent.click(screen.getByRole("button", { name: "нужно включить" }));
    expect(openSources).toHaveBeenCalledWith("query_store");
  });

  it("a saved report's blocks have no actions", () => {
    render(<BlocksList report={report} links={{ live: false, infobaseName: "УТ" }} marks={[]} full />);
    expect(screen.queryByRole("button", { name: "Открыть расследование" })).toBeNull();
    expect(screen.getByText("Подробностей нет: источник данных не включён.")).toBeTruthy();
  });

  it("the full print draws each block's coverage strip, its gaps clipped to the period", () => {
    const gapped = { ...report, blocks: [{ ...report.blocks[1], coverage_gaps: [[from - 3600, from + 86_400], [from + 3.5 * 86_400, from + 4.2 * 86_400]] as [number, number][] }, report.blocks[0]] };
    render(<BlocksList report={gapped} links={{ live: false, infobaseName: "УТ" }} marks={[]} full />);
    const strip = screen.getByRole("img", { name: "Период покрыт с разрывами" });
    expect([...strip.querySelectorAll<HTMLElement>(".coverage-gap")].map((g) => [g.style.left, g.style.width])).toEqual([
      ["0%", "14.29%"],
      ["50%", "10%"],
    ]);
    expect(screen.getByRole("img", { name: "Период покрыт целиком" }).children).toHaveLength(0);
  });

  it("a collector started late tells where its recording began and marks the stretch before", () => {
    const late = { ...report, blocks: [{ ...report.blocks[0], recorded_from: from + 7 * 86_400 - 600 }, report.blocks[1]] };
    render(<BlocksList report={late} links={{ live: false, infobaseName: "УТ" }} marks={[]} full />);
    const panel = screen.getByRole("region", { name: "Подробности: Проведение" });
    expect(panel.querySelector(".chart-source")?.textContent).toContain(" · запись идёт с 27.12 23:50");
    const strip = screen.getByRole("img", { name: "Период покрыт с разрывами" });
    expect([...strip.querySelectorAll<HTMLElement>(".coverage-gap")].map((g) => [g.style.left, g.style.width])).toEqual([["0%", "99.9%"]]);
  });

  it("a block without a source claims no coverage: no figure and no strip", () => {
    render(<BlocksList report={report} links={{ live: false, infobaseName: "УТ" }} marks={[]} full />);
    const panel = screen.getByRole("region", { name: "Подробности: Запросы" });
    expect(panel.querySelector(".chart-source")?.textContent).toBe("источник: пока нет");
    expect(panel.querySelector(".coverage-strip")).toBeNull();
    expect(screen.getAllByRole("img", { name: /^Период покрыт/ })).toHaveLength(1);
  });
});
