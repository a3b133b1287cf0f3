import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import { compactionLine, depthText, limitWarning, readIndexStatus, refreshText, slackNote } from "./index";
import { IndexPanel, pollMs } from "./IndexPanel";

const MiB = 1_048_576;
const good = (over: Record<string, unknown> = {}) => ({
  ok: true,
  path: "D:\\qel\\techlog.idx",
  file_bytes: 900 * MiB,
  code: null,
  detail: null,
  used_bytes: 850 * MiB,
  oldest_hour: null,
  depth_days: 12,
  max_bytes: 1024 * MiB,
  measured_at: null,
  volume_free_bytes: 50 * 1024 * MiB,
  volume_total_bytes: 200 * 1024 * MiB,
  techlog_history_depth_days: 30,
  cleared_at: null,
  heavy_window: { mode: "hours", start: "22:00", end: "06:00" },
  compaction: null,
  ...over,
});
const bad = {
  ok: false, code: "no_store", detail: "хранилище не открыто", path: null, file_bytes: null, used_bytes: null, oldest_hour: null, depth_days: null,
  max_bytes: null, measured_at: null, volume_free_bytes: null, volume_total_bytes: null, techlog_history_depth_days: null, cleared_at: null,
  heavy_window: null, compaction: null,
};

describe("index status", () => {
  it.each([
    [good(), true],
    [bad, true],
    [good({ path: null }), false],
    [good({ heavy_window: { mode: "hours", start: "9:00", end: "18:00" } }), false],
    [good({ compaction: { state: "odd", reason: null, freed_bytes: null, at: null } }), false],
    [{ ...bad, depth_days: 3 }, false],
  ])("accepts %#", (p, ok) => (ok ? expect(readIndexStatus(p).ok).toBe(p.ok) : expect(() => readIndexStatus(p)).toThrow("не того вида")));

  it.each([
    [6.5, "6 дней"],
    [0.4, "меньше дня"],
    [1, "1 день"],
    [22, "22 дня"],
  ])("depth %s", (d, text) => expect(depthText(d)).toBe(text));

  it.each([
    [28, 0.95, true],
    [29, 0.95, false],
    [28, 0.85, false],
  ])("limit warning at %s days and %s of the limit", (depth, share, shown) => {
    const s = readIndexStatus(good({ depth_days: depth, used_bytes: share * 1000 * MiB, max_bytes: 1000 * MiB }));
    expect(limitWarning(s) !== null).toBe(shown);
  });

  it.each([
    [99, null],
    [100, "Лишнего места в файле индекса: 100 МБ. Его можно вернуть диску сжатием."],
  ])("slack of %s MiB", (mib, note) => expect(slackNote(readIndexStatus(good({ file_bytes: 500 * MiB + mib * MiB, used_bytes: 500 * MiB })))).toBe(note));

  it("a busy postponement reads like a busy cluster", () => {
    const c = (reason: string) => compactionLine({ state: "postponed", reason, freed_bytes: null, at: null })!.text;
    expect(c("busy")).toBe(c("cluster_busy"));
  });

  it.each([
    [{ updated: false, detail: null, count: 0, with_journal: 0 }, "Не получилось собрать список баз: причина неизвестна.", false],
    [{ updated: true, detail: null, count: 0, with_journal: 0 }, "Готово. В кластере нет ни одной базы — читать нечего.", true],
    [{ updated: true, detail: "Журналы на сервере.", count: 3, with_journal: 1 }, "Готово. Баз в списке: 3, журнал регистрации нашёлся у 1. По остальным история собираться не будет — у них на сервере не нашлось каталога журнала. Журналы на сервере.", false],
    [{ updated: true, detail: null, count: 2, with_journal: 2 }, "Готово. Баз в списке: 2. История начнёт собираться в течение часа.", true],
  ])("infobase list %#", (a, text, ok) => expect(refreshText(a)).toEqual({ text, ok }));
});

describe("index panel", () => {
  let shell: FakeShell;
  let statuses: number;
  beforeEach(() => {
    shell = installFakeShell();
    statuses = 0;
  });
  afterEach(() => vi.useRealTimers());

  it("polls every 15 seconds while a compaction is pending", async () => {
    vi.useFakeTimers();
    shell.onIpc("qel/profile.techlog_index_status", () => {
      statuses++;
      return good({ compaction: { state: statuses < 3 ? "running" : "done", reason: null, freed_bytes: 200 * MiB, at: 1 } });
    });
    await act(async () => void render(<IndexPanel />));
    expect(screen.getByText(/^Идёт сжатие индекса/)).toBeTruthy();
    await act(async () => void (await vi.advanceTimersByTimeAsync(pollMs * 2)));
    expect(screen.getByText("Готово: освобождено 200 МБ.")).toBeTruthy();
    await act(async () => void (await vi.advanceTimersByTimeAsync(pollMs * 3)));
    expect(statuses).toBe(3);
  });

  it("a clear with a detail shows it capitalised as a problem and asks the status again", async () => {
    shell.onIpc("qel/profile.techlog_index_status", () => (statuses++, good()));
    shell.onIpc("qel/profile.clear_techlog_index", () => ({ cleared: true, code: null, detail: "служба не перезапустилась", path: "D:\\x", cleared_at: 5 }));
    await act(async () => void render(<IndexPanel />));
    fireEvent.click(screen.getByRole("button", { name: "Очистить текущие данные" }));
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Очистить" })));
    expect(screen.getByRole("alert").textContent).toBe("Служба не перезапустилась");
    expect(statuses).toBe(2);
  });

  it("a status without its path is a failed call", async () => {
    shell.onIpc("qel/profile.techlog_index_status", () => good({ path: null }));
    await act(async () => void render(<IndexPanel />));
    expect(screen.getByText("Сведения о хранилище не получены: программа не ответила.")).toBeTruthy();
  });
});
