import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Moment } from "../metrics/ops";
import { infobaseChoice } from "../series/infobases";
import { changeMarks, placeOnDays } from "./marks";
import { MomentsTable } from "./MomentsTable";
import { momentCode, momentExplanation, momentRows } from "./rows";

let nextId = 1;
const moment = (over: Partial<Moment>): Moment => ({
  id: nextId++,
  ts: 0,
  kind: "eventlog",
  level: "error",
  source: "eventlog",
  title: "Ошибка",
  details: null,
  infobase: null,
  ...over,
});

describe("moment texts", () => {
  it("reads the code and the rest of an OS-log title", () => {
    const m = moment({ kind: "oslog", source: "Service Control Manager", title: "Service Control Manager 7031: Служба завершена" });
    expect(momentCode(m)).toBe("7031");
    expect(momentExplanation(m)).toBe("Служба завершена");
    expect(momentCode(moment({ kind: "threshold" }))).toBe("—");
    expect(momentCode(moment({ kind: "disk_guard" }))).toBe("disk_guard");
  });

  it.each([
    ['{"message": "  диск отключён  "}', "диск отключён"],
    ['{"other": 1}', "Ошибка"],
    ["{не json\nПояснение: служба упала", "служба упала"],
    ["просто текст", "просто текст"],
    ["x".repeat(400), `${"x".repeat(300)}…`],
  ])("details %j explain as %j", (details, text) => expect(momentExplanation(moment({ details }))).toBe(text));
});

describe("moment rows", () => {
  const choice = infobaseChoice({ infobases: [{ id: "ut", name: "УТ" }] });
  const list = [
    moment({ ts: 10, level: "warning" }),
    moment({ ts: 20, level: "critical", infobase: "УТ" }),
    moment({ ts: 30, level: "info", infobase: "чужая" }),
    moment({ ts: 40, level: "error", infobase: "ЗУП" }),
  ];

  it("keeps errors and worse for «Только ошибки», newest first", () => {
    expect(momentRows(list, "error", null, choice, 0).map((r) => r.ts)).toEqual([40, 20]);
  });

  it("labels infobases: server, listed, or the moment's own text", () => {
    const rows = momentRows(list, "all", null, choice, 3600);
    expect(rows.map((r) => r.infobaseLabel)).toEqual(["ЗУП", "чужая", "УТ", "сервер"]);
    expect(rows[2].infobaseId).toBe("ut");
    expect(rows[0].timeLabel).toBe("01.01.1970 01:00");
  });

  it.each([
    ["collector", "сборщик"],
    ["oslog", "журнал ОС"],
    ["setup", "настройка программой"],
    ["server_facts", "сведения о сервере"],
    ["postgres", "СУБД PostgreSQL"],
    ["mssql", "СУБД SQL Server"],
    ["os_counters", "счётчики ОС"],
    ["other", "other"],
  ])("labels the source %s as «%s»", (source, label) =>
    expect(momentRows([moment({ source })], "all", null, choice, 0)[0].sourceLabel).toBe(label));

  it("with an infobase chosen keeps its moments and the server's", () => {
    expect(momentRows(list, "all", choice[1], choice, 0).map((r) => r.ts)).toEqual([20, 10]);
  });
});

describe("change marks", () => {
  const at = (h: number, m: number) => h * 3600 + m * 60;
  const updates = [
    moment({ kind: "config_update", title: "", ts: at(10, 50) }),
    moment({ kind: "config_update", title: "Обновили УТ", ts: at(10, 5) }),
    moment({ kind: "config_update", title: "", ts: at(11, 0) }),
    moment({ kind: "eventlog", ts: at(10, 30) }),
  ];

  it("makes one mark per server hour, titled by its first moment", () => {
    const marks = changeMarks(updates, { from: 0, to: 86_400 }, null, 0);
    expect(marks).toEqual([
      { ts: at(10, 5), kind: "config_update", title: "Обновили УТ", date: "1970-01-01", lines: ["◆ 01.01 Обновили УТ", "◆ 01.01 обновление конфигурации"] },
      { ts: at(11, 0), kind: "config_update", title: "обновление конфигурации", date: "1970-01-01", lines: ["◆ 01.01 обновление конфигурации"] },
    ]);
  });

  it("marks the period's start but not its end", () => {
    const marks = changeMarks(updates, { from: at(10, 5), to: at(11, 0) }, null, 0);
    expect(marks.map((m) => m.ts)).toEqual([at(10, 5)]);
    expect(changeMarks(updates, { from: 5, to: 5 }, null, 0)).toEqual([]);
  });

  it("puts a day's marks together in the middle of its slot", () => {
    const marks = changeMarks(updates, { from: 0, to: 86_400 }, null, 0);
    const placed = placeOnDays([{ date: "1970-01-01", x: 10, width: 20 }, { date: "1970-01-02", x: 30, width: 20 }], marks);
    expect(placed).toHaveLength(1);
    expect(placed[0]).toMatchObject({ x: 20, lines: [...marks[0].lines, ...marks[1].lines] });
  });
});

describe("moments table", () => {
  it("says when nothing loaded, when the list is still coming and when nothing is left, and opens an investigation", () => {
    const onFilter = vi.fn();
    const onInvestigate = vi.fn();
    const { rerender } = render(<MomentsTable rows={[]} loading={false} failed filter="all" onFilter={onFilter} onInvestigate={onInvestigate} />);
    expect(screen.getByText("Журнал моментов не загрузился.")).toBeTruthy();
    rerender(<MomentsTable rows={[]} loading failed={false} filter="all" onFilter={onFilter} onInvestigate={onInvestigate} />);
    expect(screen.getByText("Загружаю…")).toBeTruthy();
    rerender(<MomentsTable rows={[]} loading={false} failed={false} filter="all" onFilter={onFilter} onInvestigate={onInvestigate} />);
    expect(screen.getByText("За выбранный период заметных моментов нет.")).toBeTruthy();
    const rows = momentRows([moment({ ts: 5 })], "all", null, [], 0);
    rerender(<MomentsTable rows={rows} loading={false} failed={false} filter="error" onFilter={onFilter} onInvestigate={onInvestigate} />);
    expect(screen.getByRole("button", { name: "Только ошибки" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "От сообщений" }));
    expect(onFilter).toHaveBeenCalledWith("info");
    fireEvent.click(screen.getByRole("button", { name: "Открыть расследование" }));
    expect(onInvestigate).toHaveBeenCalledWith(rows[0]);
    expect(screen.getByRole("img", { name: "ошибка" }).textContent).toBe("✕");
  });
});
