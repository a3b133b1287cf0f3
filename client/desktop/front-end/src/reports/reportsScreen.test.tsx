import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import type { ReportDocument } from "./document";
import type { ReportRequest } from "./ops";
import { ReportsScreen } from "./ReportsScreen";

const docFor = (req: ReportRequest, over: Partial<ReportDocument["header"]> = {}): ReportDocument => ({
  header: {
    server: "srv1c",
    infobase: req.infobase,
    infobases: [{ id: "ut", name: "УТ" }],
    period: req.period,
    compare: req.compare && { period: req.compare, active_users: 12, compare_active_users: 10, users_note: null },
    ...over,
  },
  readiness: { total: 8, ready: 5, collecting: 2, needs_enable: 0, unavailable: 1 },
  passport: { summary: "8 ядер, 64 ГБ", warnings: [{ id: "w", text: "мало памяти для СУБД", source: "dbms" }], facts: [] },
  infobases_view: null,
  blocks: [],
  day_utc_offset_s: 10_800,
});

const info = (id: number, name: string) => ({
  id,
  name,
  infobase: "all",
  period: { from: 0, to: 86_400 * 7 },
  compare: null,
  compare_mode: null,
  compare_event: null,
  report_format: 1,
  saved_at: "2026-12-20T10:00:00Z",
});

describe("reports screen", () => {
  let shell: FakeShell;
  beforeEach(() => {
    // The default week is the one before today; a fixed today keeps it inside one year, whose labels carry no year.
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-12-20T10:00:00Z"));
    shell = installFakeShell();
    shell.onCommand("profile_get", () => ({ profile: { extra: { infobases: [{ id: "ut", name: "УТ" }] } } }));
    shell.onIpc("qel/metrics.moments", () => ({ moments: [] }));
    shell.onIpc("qel/report_summary.get", () => ({ summary: null }));
  });
  afterEach(() => vi.useRealTimers());

  it("builds the week with its comparison and shows readiness and the passport", async () => {
    shell.onIpc("qel/report.build", (e) => docFor(e.payload as ReportRequest));
    await act(async () => void render(<ReportsScreen visible onOpenSources={() => {}} />));
    expect(await screen.findByText("Готово 5 блоков из 8 · 2 собираются · 1 недоступен")).toBeTruthy();
    expect(screen.getByText("srv1c · все базы (1)")).toBeTruthy();
    expect(screen.getByText(/^Период: Неделя · \d\d\.\d\d–\d\d\.\d\d · сравнение с \d\d\.\d\d–\d\d\.\d\d$/)).toBeTruthy();
    expect(screen.getByLabelText("Предупреждения: 1").getAttribute("title")).toBe("мало памяти для СУБД (источник: СУБД)");
    const build = shell.sent.find((e) => e.type === "qel/report.build")!.payload as ReportRequest;
    expect(build.period.to - build.compare!.to).toBeGreaterThan(0);
  });

  it("refuses an answer built for another request", async () => {
    shell.onIpc("qel/report.build", (e) => docFor(e.payload as ReportRequest, { infobase: "ut" }));
    await act(async () => void render(<ReportsScreen visible onOpenSources={() => {}} />));
    expect(await screen.findByText("Не удалось построить отчёт: ответ не на этот запрос")).toBeTruthy();
    expect(screen.queryByText(/Готово/)).toBeNull();
  });

  it("saves a report under its name and pins a saved one", async () => {
    shell.onIpc("qel/report.build", (e) => docFor(e.payload as ReportRequest));
    let saved: Record<string, unknown> | null = null;
    shell.onIpc("qel/report.save", (e) => {
      saved = e.payload as Record<string, unknown>;
      return { saved: info(3, "Неделя"), refusal: null };
    });
    shell.onIpc("qel/report.list", () => ({ reports: [info(3, "Неделя")] }));
    shell.onIpc("qel/report.get", () => ({
      saved: {
        info: info(3, "Неделя"),
        report: docFor({ infobase: "all", period: { from: 0, to: 7 * 86_400 }, compare: null }),
        conclusion: null,
        rules_versions: [],
        apdex_targets: [],
        chart_points: null,
        change_marks: null,
      },
    }));
    await act(async () => void render(<ReportsScreen visible onOpenSources={() => {}} />));
    await screen.findByText(/Готово 5 блоков/);
    fireEvent.click(screen.getByRole("button", { name: "Сохранить отчёт" }));
    const form = screen.getByRole("form", { name: "Сохранение отчёта" });
    const name = screen.getByLabelText("Имя отчёта") as HTMLInputElement;
    expect(name.value).toMatch(/^Неделя \d\d\.\d\d–\d\d\.\d\d, Все базы$/);
    fireEvent.change(name, { target: { value: "  Неделя  " } });
    await act(async () => void fireEvent.submit(form));
    expect(await screen.findByText("Отчёт сохранён: «Неделя».")).toBeTruthy();
    expect(saved).toMatchObject({ name: "Неделя", compare_mode: "previous", compare_event: null });

    fireEvent.click(screen.getByRole("button", { name: "Сохранённые ▾" }));
    const panel = await screen.findByRole("region", { name: "Сохранённые отчёты" });
    await act(async () => void fireEvent.click(await within(panel).findByRole("button", { name: "Неделя" })));
    expect(await screen.findByText("Графики в этом отчёте не сохранены.")).toBeTruthy();
    expect(screen.getByText("Вывод к этому отчёту не сохранён.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Сохранить отчёт" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Вернуться к живому отчёту" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Сохранить отчёт" })).toBeTruthy());
  });

  it("a list entry of an unknown comparison mode makes the list an error", async () => {
    shell.onIpc("qel/report.build", (e) => docFor(e.payload as ReportRequest));
    shell.onIpc("qel/report.list", () => ({ reports: [{ ...info(1, "x"), compare_mode: "other" }] }));
    await act(async () => void render(<ReportsScreen visible onOpenSources={() => {}} />));
    fireEvent.click(screen.getByRole("button", { name: "Сохранённые ▾" }));
    expect(await screen.findByText("Не удалось прочитать сохранённые отчёты: qel/report.list: ответ исполнителя не по договору")).toBeTruthy();
  });

  // Each damage the screen would have stumbled on while drawing is told in words.
  const good = () => ({
    info: info(4, "Сломанный"),
    report: { ...docFor({ infobase: "all", period: { from: 0, to: 7 * 86_400 }, compare: null }), blocks: [block()] },
    conclusion: null,
    rules_versions: [],
    apdex_targets: [],
    chart_points: null,
    change_marks: [{ id: 1, ts: 3600, kind: "config_update", level: "info", source: "collector", title: "", details: null, infobase: null }],
  });
  const block = () => ({
    id: "posting", title: "Проведение", scope: "infobase", state: "ready", enable_source: null, history: { days: 7, need_days: 7 },
    headline: null, series_refs: [], spark_refs: [], details: [], sources: [], coverage_gaps: [],
  });
  it.each([
    ["no header", (s: any) => delete s.report.header, "поле report.header отсутствует или не той формы"],
    ["a block without history", (s: any) => delete s.report.blocks[0].history, "поле report.blocks[0].history отсутствует или не той формы"],
    ["a null among the change marks", (s: any) => s.change_marks.push(null), "поле change_marks[1] отсутствует или не той формы"],
    ["no readiness", (s: any) => delete s.report.readiness, "поле report.readiness отсутствует или не той формы"],
  ])("a saved report with %s is told, not drawn", async (_, damage, text) => {
    const saved = good();
    damage(saved);
    shell.onIpc("qel/report.build", (e) => docFor(e.payload as ReportRequest));
    shell.onIpc("qel/report.list", () => ({ reports: [info(4, "Сломанный")] }));
    shell.onIpc("qel/report.get", () => ({ saved }));
    await act(async () => void render(<ReportsScreen visible onOpenSources={() => {}} />));
    await screen.findByText(/Готово 5 блоков/);
    fireEvent.click(screen.getByRole("button", { name: "Сохранённые ▾" }));
    const panel = await screen.findByRole("region", { name: "Сохранённые отчёты" });
    await act(async () => void fireEvent.click(await within(panel).findByRole("button", { name: "Сломанный" })));
    expect(await screen.findByText(`Не удалось открыть сохранённый отчёт: ${text}`)).toBeTruthy();
    expect(screen.getByText(/Готово 5 блоков/)).toBeTruthy();
  });

  it("a stored text the executor cannot read is told in Russian", async () => {
    shell.onIpc("qel/report.build", (e) => docFor(e.payload as ReportRequest));
    shell.onIpc("qel/report.list", () => ({ reports: [info(4, "Сломанный")] }));
    shell.onIpc("qel/report.get", () => {
      throw { code: "QEL_E_INTERNAL", message: "handler `qel/report.get` failed: json (de)serialization error: expected value at line 1 column 1" };
    });
    await act(async () => void render(<ReportsScreen visible onOpenSources={() => {}} />));
    fireEvent.click(screen.getByRole("button", { name: "Сохранённые ▾" }));
    const panel = await screen.findByRole("region", { name: "Сохранённые отчёты" });
    await act(async () => void fireEvent.click(await within(panel).findByRole("button", { name: "Сломанный" })));
    expect(
      await screen.findByText("Не удалось открыть сохранённый отчёт: исполнитель не может прочитать сохранённую запись — она повреждена"),
    ).toBeTruthy();
  });

  it("a slower earlier open does not pin over a later one", async () => {
    shell.onIpc("qel/report.build", (e) => docFor(e.payload as ReportRequest));
    shell.onIpc("qel/report.list", () => ({ reports: [info(1, "Первый"), info(2, "Второй")] }));
    const answers = new Map<number, (v: unknown) => void>();
    shell.onIpc("qel/report.get", (e) => new Promise((ok) => answers.set((e.payload as { id: number }).id, ok)));
    const saved = (id: number, name: string) => ({
      saved: { ...good(), info: info(id, name), change_marks: null },
    });
    await act(async () => void render(<ReportsScreen visible onOpenSources={() => {}} />));
    for (const name of ["Первый", "Второй"]) {
      fireEvent.click(screen.getByRole("button", { name: "Сохранённые ▾" }));
      const panel = await screen.findByRole("region", { name: "Сохранённые отчёты" });
      await act(async () => void fireEvent.click(await within(panel).findByRole("button", { name })));
    }
    await act(async () => answers.get(2)!(saved(2, "Второй")));
    await act(async () => answers.get(1)!(saved(1, "Первый")));
    expect((await screen.findByRole("status")).textContent).toContain("«Второй»");
  });

  it("the baseline dates have visible labels", async () => {
    shell.onIpc("qel/report.build", (e) => docFor(e.payload as ReportRequest));
    await act(async () => void render(<ReportsScreen visible onOpenSources={() => {}} />));
    fireEvent.change(screen.getByRole("combobox", { name: "Режим сравнения" }), { target: { value: "baseline" } });
    const group = await screen.findByRole("group", { name: "Точка отсчёта" });
    const labels = [...group.querySelectorAll("label")].map((l) => [l.textContent!.trim(), l.querySelector("input")!.type]);
    expect(labels).toEqual([["Точка отсчёта с", "date"], ["по", "date"]]);
    expect(within(group).getByLabelText("Точка отсчёта с")).toBeTruthy();
    expect(within(group).getByLabelText("Точка отсчёта по")).toBeTruthy();
  });
});
