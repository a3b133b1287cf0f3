import { render, screen, fireEvent, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import type { Moment } from "../metrics/ops";
import { HandoverContext, investigationQuestion } from "../series/handover";
import { DayTimeline } from "./DayTimeline";
import { bars, dayWindow, gapBoxes, hhmm, momentGroups, xOf } from "./model";

const at = (h: number, m: number) => Date.UTC(2026, 11, 27, h, m) / 1000;
const cpu = (points: number[][], gaps: number[][] = []) => ({
  id: "1",
  name: "ЦП",
  unit: "%",
  source: "qel_service",
  step_s: 300,
  day_utc_offset_s: 0,
  points,
  gaps,
});

describe("day window", () => {
  it("enlarges from the fold, the last half hour rounded down to five minutes", () => {
    const w = dayWindow(at(12, 17));
    expect(hhmm(w.fold, 0)).toBe("11:45");
    expect(xOf(w, w.fold)).toBe(52);
    expect(xOf(w, w.to)).toBe(100);
  });

  it("draws full and minimal bars, none inside a gap, and clips a gap to the window", () => {
    const w = dayWindow(at(12, 17));
    const b = bars(w, cpu([[at(10, 0), 150], [at(10, 5), 0], [at(10, 10), 50]], [[at(10, 10), at(10, 15)]]), 0, () => null);
    expect(b.map((x) => x.height)).toEqual([28, 2]);
    const g = gapBoxes(w, cpu([], [[w.from - 3600, w.from + 600]]), 0);
    expect(g[0]).toMatchObject({ from: w.from, to: w.from + 600, x: 0 });
  });

  it("groups moments within 30 pixels and colours the group by its worst", () => {
    const w = dayWindow(at(12, 17));
    const m = (id: number, ts: number, level: string): Moment => ({ id, ts, kind: "x", level, source: "", title: `м${id}`, details: null, infobase: null });
    const groups = momentGroups(w, [m(1, at(3, 0), "info"), m(2, at(3, 10), "error"), m(3, at(3, 20), "warning"), m(4, at(9, 0), "info")], 0, 1000);
    expect(groups.map((g) => [g.marks.length, g.tone])).toEqual([
      [3, "alarm"],
      [1, "ok"],
    ]);
  });
});

describe("day timeline strip", () => {
  const user = userEvent.setup();
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
    shell.onCommand("profile_get", () => ({ profile: { extra: {} } }));
  });

  it("says the store did not open when every metrics request has no handler", async () => {
    render(<DayTimeline />);
    expect(await screen.findByText("хранилище не открылось")).toBeTruthy();
  });

  // A day with no processor series and these moments.
  const dayOf = (moments: Moment[]) => {
    shell.onIpc("qel/metrics.list", () => ({ series: [], hidden_count: 0 }));
    shell.onIpc("qel/metrics.thresholds.get", () => ({ thresholds: [] }));
    shell.onIpc("qel/metrics.overview", () => ({ tiles: [], groups: [], cores: 4, day_utc_offset_s: 0 }));
    shell.onIpc("qel/metrics.moments", () => ({ moments }));
  };

  it("shows the moments without a processor series and opens a group's moment", async () => {
    const now = Math.floor(Date.now() / 1000);
    dayOf([
      { id: 1, ts: now - 3600, kind: "x", level: "error", source: "", title: "Ошибка базы", details: null, infobase: null },
      { id: 2, ts: now - 3590, kind: "x", level: "info", source: "", title: "Сообщение", details: null, infobase: null },
    ]);
    const asked: { question: string }[] = [];
    render(
      <HandoverContext.Provider value={{ openDiagnostics: () => {}, openInvestigation: (i) => asked.push(i) }}>
        <DayTimeline />
      </HandoverContext.Provider>,
    );
    expect(await screen.findByText("нет данных о нагрузке за сутки")).toBeTruthy();
    const group = screen.getByRole("button", { name: /^Выбрать момент: 2 · / });
    fireEvent.click(group);
    const dialog = screen.getByRole("dialog", { name: "Выбор момента" });
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Закрыть выбор момента"));
    fireEvent.click(screen.getByRole("button", { name: /Сообщение$/ }));
    expect(dialog.isConnected).toBe(false);
    expect(asked[0].question).toMatch(/^Разберись, что случилось .* ± 15 минут: Сообщение$/);
  });

  it("closes the moment picker when Tab takes the focus out of it", async () => {
    const now = Math.floor(Date.now() / 1000);
    dayOf([1, 2].map((id) => ({ id, ts: now - 3600 + id, kind: "x", level: "info", source: "", title: `Момент ${id}`, details: null, infobase: null })));
    render(
      <>
        <DayTimeline />
        <button type="button">Дальше</button>
      </>,
    );
    await user.click(await screen.findByRole("button", { name: /^Выбрать момент: 2 · / }));
    const dialog = screen.getByRole("dialog", { name: "Выбор момента" });
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Закрыть выбор момента"));
    for (let i = 0; i < 3; i++) await user.tab();
    expect(document.activeElement?.textContent).toBe("Дальше");
    expect(dialog.isConnected).toBe(false);
  });

  it("takes the day offset from the processor series when the overview has none", async () => {
    const now = Math.floor(Date.now() / 1000);
    const ts = now - 3600;
    shell.onIpc("qel/metrics.list", () => ({ series: [{ id: "1", key: "cpu.total" }], hidden_count: 0 }));
    shell.onIpc("qel/metrics.query", () => ({ ...cpu([[ts, 40]]), day_utc_offset_s: 10_800 }));
    shell.onIpc("qel/metrics.thresholds.get", () => ({ thresholds: [] }));
    shell.onIpc("qel/metrics.overview", () => ({ tiles: [], groups: [], cores: 4 }));
    shell.onIpc("qel/metrics.moments", () => ({
      moments: [{ id: 1, ts, kind: "x", level: "error", source: "", title: "Ошибка базы", details: null, infobase: null }],
    }));
    const asked: { question: string }[] = [];
    render(
      <HandoverContext.Provider value={{ openDiagnostics: () => {}, openInvestigation: (i) => asked.push(i) }}>
        <DayTimeline />
      </HandoverContext.Provider>,
    );
    fireEvent.click(await screen.findByRole("button", { name: /Ошибка базы$/ }));
    expect(asked[0].question).toBe(investigationQuestion(ts, 10_800, "Ошибка базы"));
  });
});
