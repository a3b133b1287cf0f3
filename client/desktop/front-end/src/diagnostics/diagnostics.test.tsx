import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import type { Norm, SeriesInfo } from "../metrics/ops";
import { HandoverContext } from "../series/handover";
import { buildCatalogue, keyMatches } from "./catalogue";
import { infobaseDbSentences, sizeText } from "./dbSentences";
import { DiagnosticsScreen } from "./DiagnosticsScreen";
import { levelAgainst, normFor, thresholdOf } from "./norms";
import { periodOf, stepOf } from "./period";
import { tileViews } from "./tiles";

const info = (id: string, key: string, over: Partial<SeriesInfo> = {}): SeriesInfo => ({
  id,
  key,
  name: key,
  unit: "",
  source: "qel_service",
  first_ts: 0,
  last_ts: 0,
  step_s: 60,
  ...over,
});

const norm = (key_pattern: string, over: Partial<Norm> = {}): Norm => ({
  key_pattern,
  name: key_pattern,
  unit: "",
  per_core: false,
  warn: 80,
  alarm: 95,
  warn_default: 80,
  alarm_default: 95,
  higher_is_worse: true,
  ...over,
});

describe("series catalogue", () => {
  it.each([
    ["db.wait.*", "db.wait.lock", true],
    ["db.wait.*", "db.wait.", false],
    ["cpu.core.{}", "cpu.core.3", true],
    ["cpu.core.{}", "cpu.core.3.x", false],
    ["cpu.total", "cpu.total", true],
  ])("%s matches %s: %s", (pattern, key, matches) => expect(keyMatches(pattern, key)).toBe(matches));

  it("keeps the processor in the main charts and DBMS sessions in «Прочее»", () => {
    const c = buildCatalogue([info("1", "cpu.total"), info("2", "db.sessions"), info("3", "cpu.core.0"), info("4", "disk.c.free")]);
    expect(c.main.cpu.map((s) => s.id)).toEqual(["1"]);
    expect(Object.values(c.groups).flat().some((s) => s.id === "1")).toBe(false);
    expect(c.groups.other.map((s) => s.id)).toEqual(["2"]);
    expect(c.groups.cores.map((s) => s.id)).toEqual(["3"]);
    expect(c.groups.volumes.map((s) => s.id)).toEqual(["4"]);
  });
});

describe("periods and norms", () => {
  it("steps by 300 s up to 8 days and by an hour beyond", () => {
    expect(stepOf(periodOf("week", 1_000_000, { start: "", end: "" }, 0))).toBe(300);
    expect(stepOf(periodOf("quarter", 10_000_000, { start: "", end: "" }, 0))).toBe(3600);
  });

  it("covers custom dates in the server's days and falls back to a day when they are wrong", () => {
    expect(periodOf("custom", 0, { start: "2026-12-01", end: "2026-12-02" }, 3600)).toEqual({
      from: Date.UTC(2026, 11, 1) / 1000 - 3600,
      to: Date.UTC(2026, 11, 3) / 1000 - 3600,
    });
    expect(periodOf("custom", 100_000, { start: "2026-12-02", end: "2026-12-01" }, 0)).toEqual({ from: 13_600, to: 100_000 });
  });

  it("draws free-space norms only for 1C volumes and scales per-core norms", () => {
    const norms = [norm("disk.{}.free", { higher_is_worse: false, warn: 10, alarm: 5 }), norm("cpu.queue", { per_core: true })];
    expect(normFor("disk.c.free", norms, 8)).toBeNull();
    expect(normFor("disk.1c_data.free", norms, 8)?.warn).toBe(10);
    expect(normFor("cpu.queue", norms, 8)?.warn).toBe(640);
    const free = normFor("disk.1c_data.free", norms, 1)!;
    expect([12, 10, 4].map((v) => levelAgainst(v, free))).toEqual(["ok", "warn", "alarm"]);
    // The chart is told which side of the norm is the bad one.
    expect(thresholdOf(free)).toEqual({ value: 10, label: "норма", level: "warn", higherIsWorse: false });
  });

  it("shows the five standard tiles without an overview", () => {
    const tiles = tileViews([], 86_400, 0);
    expect(tiles.map((t) => [t.title, t.value])).toEqual([
      ["Процессор · весь сервер", "нет данных"],
      ["Память · весь сервер", "нет данных"],
      ["Диски · весь сервер", "нет данных"],
      ["1С", "нет данных"],
      ["База данных", "нет данных"],
    ]);
    expect(tiles[3].label).toBe("1С: нет данных, нет данных");
    // While the overview is coming, no tile says "no data".
    const coming = tileViews([], 86_400, 0, true);
    expect(coming.map((t) => t.value)).toEqual(Array(5).fill("Загружаю…"));
    expect(coming[3].label).toBe("1С: Загружаю…");
  });

  it("keeps a tile's numbers beside their units", () => {
    const cpu = { id: "cpu", title: "Процессор", verdict: "warn", current: 12.5, unit: "ГБ", max: null, max_ts: null, worst: null } as const;
    const [tile] = tileViews([{ ...cpu, summary: "выше нормы 2 ч 15 мин, максимум 80,6 % в 06:00" }], 86_400, 0);
    expect(tile.detail).toBe("выше нормы 2\u00a0ч 15\u00a0мин, максимум 80,6\u00a0% в 06:00");
    expect(tile.value).toBe("12,5\u00a0ГБ");
  });

  it("says since when a stopped series has had no points, with the day where it is another", () => {
    const cpu = { id: "cpu", title: "Процессор", verdict: "ok", current: 9.27, current_ts: 1_798_645_043, unit: "%", max: null, max_ts: null, worst: null, summary: "в норме" } as const;
    const view = (stale: boolean, end: number) => tileViews([{ ...cpu, current_stale: stale }], 86_400, 10_800, false, end)[0];
    expect(view(false, 1_798_645_400).since).toBe("");
    expect(view(true, 1_798_645_400)).toMatchObject({ since: "нет новых точек с 18:37", label: "Процессор · весь сервер: в норме, 9,27%, нет новых точек с 18:37. в норме" });
    expect(view(true, 1_798_645_043 + 86_400).since).toBe("нет новых точек с 30.12 18:37");
  });

  it("draws the row a tile names, else the series of its number, and names the number's series where they differ", () => {
    const tile = (id: string, verdict: "ok" | "warn" | "alarm" | "no_data", worst: string | null, headline: [string, string] | null) => ({
      id,
      title: id,
      verdict,
      current: headline ? 50 : null,
      unit: "шт",
      max: null,
      max_ts: null,
      worst: worst ? { series_id: worst } : null,
      headline: headline ? { series_id: headline[0], key: headline[1], name: headline[1] } : null,
      summary: "",
    });
    const cases: [ReturnType<typeof tile>, string | null, string][] = [
      // Two disks within norms: the one whose number it shows.
      [tile("disks", "ok", null, ["2", "disk.beta.queue"]), "2", "50\u00a0шт"],
      [tile("disks", "alarm", "2", ["2", "disk.beta.queue"]), "2", "50\u00a0шт"],
      // Event-log errors named, sessions counted.
      [tile("onec", "warn", "7", ["5", "cluster.sessions"]), "7", "сеансы 50\u00a0шт"],
      [tile("cpu", "warn", "8", ["3", "cpu.total"]), "8", "загрузка 50\u00a0шт"],
      [tile("db", "warn", "9", ["4", "db.other"]), "9", "db.other 50\u00a0шт"],
      [tile("cpu", "ok", null, ["3", "cpu.total"]), "3", "50\u00a0шт"],
      [tile("disks", "no_data", null, null), null, "нет данных"],
    ];
    for (const [t, drawn, value] of cases) {
      const view = tileViews([t], 86_400, 0).find((v) => v.id === t.id)!;
      expect([view.drawn, view.value], `${t.id} ${t.verdict}`).toEqual([drawn, value]);
    }
  });
});

describe("DBMS sentences", () => {
  const hour = (values: number[]) => ({
    id: "x",
    name: "",
    unit: "",
    source: "",
    step_s: 60,
    day_utc_offset_s: 0,
    points: values.map((v, i) => [i * 60, v]),
    gaps: [],
  });

  it("gives an infobase's share of the hour's work and its lock waits", () => {
    const loaded = new Map([
      ["db.sessions", hour([60, 60])],
      ["db.base.ut.active", hour([10, 20])],
      ["db.base.ut.blocked", hour([0, 1, 1])],
    ]);
    const listed = new Set(loaded.keys());
    expect(infobaseDbSentences("УТ", "ut", false, listed, (k) => loaded.get(k) ?? null)).toEqual([
      "По базе «УТ»: 25 % работы СУБД за час, ждала блокировок 2 минуты из 60.",
    ]);
    expect(infobaseDbSentences("ЗУП", "zup", true, listed, () => null)).toEqual(["По базе «ЗУП»: данные — на другом сервере СУБД."]);
  });

  it("tells a base's size and log from the megabytes the collector stores, with its growth", () => {
    const daily = (values: number[]) => ({ ...hour([]), step_s: 86_400, points: values.map((v, i) => [i * 86_400, v]) });
    const loaded = new Map([
      ["db.sessions", hour([60])],
      ["db.base.ut.active", hour([6])],
      ["db.base.ut.data_bytes", daily([45_635, 46_600, 47_683])],
      ["db.base.ut.log_bytes", daily([50_000, 50_500, 51_200])],
    ]);
    const listed = new Set(loaded.keys());
    expect(infobaseDbSentences("УТ", "ut", false, listed, (k) => loaded.get(k) ?? null)).toEqual([
      "По базе «УТ»: 10 % работы СУБД за час.",
      "УТ занимает 47 ГБ, за 2 дня +2 ГБ.",
      "журнал транзакций базы «УТ» — 50 ГБ, больше самой базы.",
    ]);
  });

  it.each([
    [512, "512 МБ"],
    [2560, "2,5 ГБ"],
    [20_480, "20 ГБ"],
  ])("size %i MB reads %s", (mb, text) => expect(sizeText(mb)).toBe(text));
});

describe("diagnostics screen", () => {
  let shell: FakeShell;
  const now = Math.floor(Date.now() / 1000);
  beforeEach(() => {
    shell = installFakeShell();
    shell.onIpc("qel/collector.status", () => ({ task: { installed: false } }));
    shell.onIpc("qel/advisory.latest", () => ({ record: null }));
    shell.onCommand("profile_get", () => ({ profile: { extra: { infobases: [{ id: "ut", name: "УТ" }] } } }));
  });

  it("says so when the metrics store did not open", async () => {
    render(<DiagnosticsScreen focus={null} onOpenSettings={() => {}} />);
    expect(await screen.findByText("Диагностика недоступна: хранилище не открылось.")).toBeTruthy();
  });

  it("draws the processor with its norm and opens an investigation from a point", async () => {
    shell.onIpc("qel/metrics.sources", () => ({ sources: [{ id: "own_recording", title: "Своя запись", available: true, summary: "пишет" }], measure_until: null }));
    shell.onIpc("qel/metrics.list", () => ({ series: [info("1", "cpu.total", { name: "Загрузка ЦП", unit: "%" })], hidden_count: 2 }));
    shell.onIpc("qel/metrics.overview", () => ({ tiles: [], groups: [], cores: 4, day_utc_offset_s: 0 }));
    shell.onIpc("qel/metrics.thresholds.get", () => ({ thresholds: [norm("cpu.total")] }));
    shell.onIpc("qel/metrics.moments", () => ({ moments: [] }));
    shell.onIpc("qel/metrics.query", (e) => ({
      id: "1",
      name: "Загрузка ЦП",
      unit: "%",
      source: "qel_service",
      step_s: 300,
      day_utc_offset_s: 0,
      points: [
        [now - 600, 30],
        [now - 300, 90],
      ],
      gaps: [],
      echo: (e.payload as { step_s: number }).step_s,
    }));
    const asked: unknown[] = [];
    render(
      <HandoverContext.Provider value={{ openDiagnostics: () => {}, openInvestigation: (i) => asked.push(i) }}>
        <DiagnosticsScreen focus={null} onOpenSettings={() => {}} />
      </HandoverContext.Provider>,
    );
    const chart = await waitFor(() => {
      const el = document.querySelector(".diagnostics-main .chart-strips");
      if (!el) throw new Error("no chart yet");
      (el as SVGRectElement).ownerSVGElement!.getBoundingClientRect = () => ({ left: 0, top: 0, width: 640, height: 220, right: 640, bottom: 220, x: 0, y: 0, toJSON: () => ({}) });
      return el;
    });
    expect(document.querySelector(".chart-threshold title")?.textContent).toBe("норма 80%");
    await act(async () => void fireEvent.click(chart, { clientX: 600 }));
    expect(asked).toHaveLength(1);
    expect((asked[0] as { question: string }).question).toContain("всплеск на графике «Загрузка ЦП»");
    expect(screen.getByText(/Ещё 2 ряда без данных за этот период/)).toBeTruthy();
    expect(screen.getByText("За выбранный период заметных моментов нет.")).toBeTruthy();
    const query = shell.sent.find((e) => e.type === "qel/metrics.query")!;
    expect((query.payload as { step_s: number }).step_s).toBe(300);
  });

  it("loads an open group's series again for a new period, and a late answer of the old period changes nothing", async () => {
    shell.onIpc("qel/metrics.sources", () => ({ sources: [], measure_until: null }));
    const volumes = ["disk.a.queue", "disk.a.read_ms", "disk.b.queue"].map((key, i) => info(String(i + 1), key, { name: key }));
    shell.onIpc("qel/metrics.list", () => ({ series: volumes, hidden_count: 0 }));
    shell.onIpc("qel/metrics.overview", () => ({ tiles: [], groups: [], cores: 4, day_utc_offset_s: 0 }));
    shell.onIpc("qel/metrics.thresholds.get", () => ({ thresholds: [] }));
    shell.onIpc("qel/metrics.moments", () => ({ moments: [] }));
    // The day's answers wait; the week's come at once.
    const late: (() => void)[] = [];
    shell.onIpc("qel/metrics.query", (e) => {
      const p = e.payload as { series_id: string; from: number; to: number };
      const answer = (points: number[][]) => ({ id: p.series_id, name: p.series_id, unit: "", source: "os_counters", step_s: 300, day_utc_offset_s: 0, gaps: [], points });
      if (p.to - p.from > 86_400) return answer([[now - 600, 1], [now - 300, 2]]);
      return new Promise((resolve) => late.push(() => resolve(answer([]))));
    });
    render(<DiagnosticsScreen focus={null} onOpenSettings={() => {}} />);
    fireEvent.click(await screen.findByRole("button", { name: /Тома/ }));
    await waitFor(() => expect(late.length).toBe(3));
    expect(screen.getAllByText("Загружаю…").length).toBe(3);
    fireEvent.click(screen.getByRole("button", { name: "Неделя" }));
    await waitFor(() => expect(document.querySelectorAll(".diagnostics-group .chart-line")).toHaveLength(3));
    await act(async () => late.forEach((go) => go()));
    expect(document.querySelectorAll(".diagnostics-group .chart-line")).toHaveLength(3);
    expect(screen.queryByText(/нет данных, источник/)).toBeNull();
  });

  it("clears the last period's moments in the drawing that chooses another, while the new ones load", async () => {
    shell.onIpc("qel/metrics.sources", () => ({ sources: [], measure_until: null }));
    shell.onIpc("qel/metrics.list", () => ({ series: [], hidden_count: 0 }));
    shell.onIpc("qel/metrics.overview", () => ({ tiles: [], groups: [], cores: 4, day_utc_offset_s: 0 }));
    shell.onIpc("qel/metrics.thresholds.get", () => ({ thresholds: [] }));
    // The day's moments come at once; the week's wait.
    shell.onIpc("qel/metrics.moments", (e) => {
      const p = e.payload as { from: number; to: number };
      if (p.to - p.from > 86_400) return new Promise(() => {});
      const moment = { id: 1, ts: now - 600, kind: "oslog", level: "error", source: "smartd", title: "Сбой диска за сутки", details: null, infobase: null };
      return { moments: [moment] };
    });
    render(<DiagnosticsScreen focus={null} onOpenSettings={() => {}} />);
    expect(await screen.findByText(/Сбой диска за сутки/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Неделя" }));
    expect(screen.queryByText(/Сбой диска за сутки/)).toBeNull();
    const table = screen.getByRole("region", { name: "Заметные моменты" });
    expect(table.textContent).toContain("Загружаю…");
  });

  it("draws the busiest core over the processor as its band", async () => {
    shell.onIpc("qel/metrics.sources", () => ({ sources: [], measure_until: null }));
    shell.onIpc("qel/metrics.list", () => ({
      series: [info("1", "cpu.total", { name: "Загрузка ЦП", unit: "%" }), info("2", "cpu.cores.max", { unit: "%" })],
      hidden_count: 0,
    }));
    shell.onIpc("qel/metrics.overview", () => ({ tiles: [], groups: [], cores: 4, day_utc_offset_s: 0 }));
    shell.onIpc("qel/metrics.thresholds.get", () => ({ thresholds: [] }));
    shell.onIpc("qel/metrics.moments", () => ({ moments: [] }));
    const values: Record<string, number[]> = { "1": [30, 40], "2": [60, 80] };
    shell.onIpc("qel/metrics.query", (e) => {
      const id = (e.payload as { series_id: string }).series_id;
      return { id, name: id, unit: "%", source: "qel_service", step_s: 300, day_utc_offset_s: 0, gaps: [], points: values[id].map((v, i) => [now - 600 + 300 * i, v]) };
    });
    render(<DiagnosticsScreen focus={null} onOpenSettings={() => {}} />);
    const band = await waitFor(() => {
      const el = document.querySelector(".diagnostics-main .chart-range");
      if (!el) throw new Error("no band yet");
      return el;
    });
    expect(band.getAttribute("d")).toMatch(/^M.* Z$/);
    expect(document.querySelectorAll(".diagnostics-main .chart-line")).toHaveLength(1);
  });
});
