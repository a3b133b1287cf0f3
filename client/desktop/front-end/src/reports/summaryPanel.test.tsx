import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import { log } from "../ipc/log";
import type { ReportDocument } from "./document";
import { SummaryPanel } from "./SummaryPanel";

vi.mock("../oneshot/ask", () => ({
  askOnce: async () => ({ result: { summary: "Сервер справляется.", paragraphs: ["Пиков нет."] }, text: "", skillVersion: "1" }),
}));

const from = Date.UTC(2026, 11, 21) / 1000;
const doc: ReportDocument = {
  header: { server: null, infobase: "all", infobases: [], period: { from, to: from + 7 * 86_400 }, compare: null },
  readiness: { total: 0, ready: 0, collecting: 0, needs_enable: 0, unavailable: 0 },
  passport: null,
  infobases_view: null,
  blocks: [],
  day_utc_offset_s: 0,
};

describe("summary panel", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
    shell.onIpc("qel/report_summary.get", () => ({ summary: null }));
    shell.onIpc("qel/report_summary.save", (e) => ({ summary: { ...(e.payload as object), created_at: "2026-12-28T10:00:00Z" } }));
  });

  it("a fault while the written conclusion is taken in is logged as such and told with its own text", async () => {
    const info = log.info;
    vi.spyOn(log, "info").mockImplementation((message, fields) => {
      if (message === "reports.summary.done") throw new TypeError("x is undefined");
      info(message, fields);
    });
    const error = vi.spyOn(log, "error");
    await act(async () => void render(<SummaryPanel doc={doc} mode={null} live readiness="" print={null} onPrint={() => {}} />));
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Сформировать вывод" })));
    expect(screen.getByRole("alert").textContent).toBe("Не удалось сформировать вывод. Попробуйте ещё раз.");
    expect(error).toHaveBeenCalledWith("reports.summary.handler_failed", { error: "x is undefined" });
  });
});
