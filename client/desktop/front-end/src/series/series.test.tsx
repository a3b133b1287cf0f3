import { render, screen, waitFor, fireEvent } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { SeriesRecord } from "../charts/series";
import { EvidenceSparkline } from "./EvidenceSparkline";
import { InfobaseSelect } from "./InfobaseSelect";
import { HandoverContext, investigationQuestion } from "./handover";
import { choiceByLabel, infobaseChoice, infobaseLabelOfKey, offServerInfobases, seriesLabel } from "./infobases";
import { cacheLimit, liveLoader, savedLoader } from "./loader";
import { parseSeriesRef } from "./refs";
import { SeriesSourceProvider } from "./SeriesContext";
import { sumSeries } from "./sum";

const record = (over: Partial<SeriesRecord> = {}): SeriesRecord => ({
  id: "1",
  name: "База УТ: Активные сеансы",
  unit: "",
  source: "onec_journal",
  step_s: 300,
  day_utc_offset_s: 0,
  points: [],
  gaps: [],
  ...over,
});

describe("series references", () => {
  it("parses a reference with blanks around it", () => {
    expect(parseSeriesRef("  qel-metrics:42:1000:4600:300 ")).toEqual({
      text: "qel-metrics:42:1000:4600:300",
      seriesId: "42",
      from: 1000,
      to: 4600,
      step: 300,
    });
  });

  it.each([
    "qel-metrics:42:100:100:60",
    "qel-metrics:42:100:200:0",
    "qel-metrics:42:-1:200:60",
    "qel-metrics::100:200:60",
    "qel-metrics:42:100:200:60:7",
    "other:42:100:200:60",
    "qel-metrics:42:1 00:200:60",
    "qel-metrics:42:100:99999999999999999999:60",
  ])("%s is no reference", (text) => expect(parseSeriesRef(text)).toBeNull());

  it("is not a reference when it is not a text", () => expect(parseSeriesRef(42)).toBeNull());
});

describe("loaders", () => {
  const ref = (i: number) => `qel-metrics:${i}:0:3600:60`;

  it("drops the oldest of 65 loads and loads a failed one again", async () => {
    const query = vi.fn(async ({ seriesId }: { seriesId: string }) => {
      if (seriesId === "bad") throw new Error("нет ряда");
      return record({ id: seriesId });
    });
    const load = liveLoader(query);
    for (let i = 0; i <= cacheLimit; i++) await load(ref(i));
    expect(query).toHaveBeenCalledTimes(cacheLimit + 1);
    await load(ref(1));
    expect(query).toHaveBeenCalledTimes(cacheLimit + 1);
    await load(ref(0));
    expect(query).toHaveBeenCalledTimes(cacheLimit + 2);
    expect(await load("qel-metrics:bad:0:3600:60")).toBeNull();
    expect(await load("qel-metrics:bad:0:3600:60")).toBeNull();
    expect(query).toHaveBeenCalledTimes(cacheLimit + 4);
    expect(await load("not a ref")).toBeNull();
  });

  it("reads a saved report's points only", async () => {
    const load = savedLoader([{ series_ref: " qel-metrics:1:0:60:60 ", series: record() }]);
    expect(await load("qel-metrics:1:0:60:60")).toMatchObject({ id: "1" });
    expect(await load("qel-metrics:2:0:60:60")).toBeNull();
  });
});

describe("summing", () => {
  it("names a sum over bases of one metric, and joins other names", () => {
    const a = record({ id: "1", points: [[0, 1], [60, 2]], gaps: [[0, 100]] });
    const b = record({ id: "2", name: "База ЗУП: Активные сеансы", points: [[60, 3, 4, 5]], gaps: [[50, 200]] });
    const sum = sumSeries([a, b])!;
    expect(sum).toMatchObject({ id: "1+2", name: "Сумма по 2 базам: Активные сеансы", gaps: [[50, 100]] });
    expect(sum.points).toEqual([[0, 1, 1, 1], [60, 5, 6, 7]]);
    expect(sumSeries([a, record({ name: "Память" })])!.name).toBe("База УТ: Активные сеансы + Память");
    expect(sumSeries([])).toBeNull();
  });

  it("drops a point without a finite value instead of adding it as zero", () => {
    const a = record({ id: "1", points: [[0, 1], [60, null], [120, 2]] as SeriesRecord["points"] });
    const b = record({ id: "2", points: [[0, 3], [120, 4, null, 5]] as SeriesRecord["points"] });
    expect(sumSeries([a, b])!.points).toEqual([[0, 4], [120, 2]]);
  });
});

describe("infobases", () => {
  const extra = {
    db_host: "np:\\\\SRV1",
    infobases: [
      { id: "a", name: "ut/main 2", purpose: "учёт", db_server: "srv1 port=1433" },
      { id: "a", name: "копия" },
      { id: " ", name: "пусто" },
      { id: "b", name: "", db_server: "tcp:srv2", in_reports: false },
    ],
  };

  it("lists the whole server first, skips repeats and blanks", () => {
    expect(infobaseChoice(extra)).toEqual([
      { id: "all", name: "Все базы", label: "Все базы" },
      { id: "a", name: "ut/main 2", label: "ut/main 2 (учёт)" },
      { id: "b", name: "b", label: "b" },
    ]);
    expect(infobaseChoice(extra, true).map((c) => c.id)).toEqual(["all", "a"]);
    expect(infobaseChoice({})).toHaveLength(1);
  });

  it("ties series keys to infobases by their label", () => {
    expect(seriesLabel("ut/main 2")).toBe("ut_main_2");
    expect(infobaseLabelOfKey("db.base.ut_main_2.active")).toBe("ut_main_2");
    expect(infobaseLabelOfKey("db.base.ut_main_2.other")).toBeNull();
    expect(infobaseLabelOfKey("eventlog.ut.errors")).toBe("ut");
    expect(infobaseLabelOfKey("cluster.ut.sessions")).toBe("ut");
    expect(infobaseLabelOfKey("cpu.total")).toBeNull();
    expect(choiceByLabel("ut_main_2", infobaseChoice(extra))?.id).toBe("a");
  });

  it("finds infobases on another DBMS server after normalising both names", () => {
    expect(offServerInfobases(extra)).toEqual(["b"]);
    expect(offServerInfobases({ ...extra, db_host: "" })).toEqual([]);
  });
});

describe("hand-overs", () => {
  it("asks about a moment in the server's wall time", () => {
    expect(investigationQuestion(0, 3 * 3600, "всплеск на графике «ЦП»")).toBe(
      "Разберись, что случилось 01.01.1970 03:00 ± 15 минут: всплеск на графике «ЦП»",
    );
  });

  it("opens an evidence sparkline on diagnostics", async () => {
    const openDiagnostics = vi.fn();
    const loader = async () => record({ points: [[0, 1], [60, 2]] });
    render(
      <HandoverContext.Provider value={{ openDiagnostics, openInvestigation: () => {} }}>
        <SeriesSourceProvider loader={loader}>
          <EvidenceSparkline seriesRef="qel-metrics:1:0:3600:60" openable />
        </SeriesSourceProvider>
      </HandoverContext.Provider>,
    );
    const button = await waitFor(() =>
      screen.getByRole("button", { name: "Открыть на вкладке «Диагностика»: База УТ: Активные сеансы · источник: журналы 1С" }),
    );
    fireEvent.click(button);
    expect(openDiagnostics).toHaveBeenCalledWith({ seriesId: "1", from: 0, to: 3600 });
  });
});

describe("infobase choice", () => {
  it("tells the chosen name whole in the title of the cut select", () => {
    const long = "Бухгалтерия предприятия ".repeat(5).trim();
    const choice = [
      { id: "all", name: "Все базы", label: "Все базы" },
      { id: "ut", name: long, label: long },
    ];
    const { rerender } = render(<InfobaseSelect choice={choice} value="ut" onChange={() => {}} />);
    expect(screen.getByRole("combobox", { name: /База/ }).getAttribute("title")).toBe(long);
    rerender(<InfobaseSelect choice={choice} value="all" onChange={() => {}} />);
    expect(screen.getByRole("combobox", { name: /База/ }).getAttribute("title")).toBe("Все базы");
  });
});
