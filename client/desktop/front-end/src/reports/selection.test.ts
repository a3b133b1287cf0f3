import { describe, expect, it } from "vitest";
import type { ReportDocument } from "./document";
import { answersRequest, defaultSelection, headerLine, readinessLine, requestOf } from "./selection";

// Wednesday, 16 December 2026, 15:00 server time (UTC+3).
const offset = 10_800;
const now = Date.UTC(2026, 11, 16, 12, 0) / 1000;
const midnight = (d: number) => Date.UTC(2026, 11, d) / 1000 - offset;

describe("report requests", () => {
  it("a week runs from the previous Thursday and compares with the week before", () => {
    expect(requestOf(defaultSelection, now, offset, new Map())).toEqual({
      infobase: "all",
      period: { from: midnight(10), to: now },
      compare: { from: midnight(3), to: midnight(10) },
    });
  });

  it("an event two days ago with a week's window compares with the two days before it", () => {
    const eventTs = now - 2 * 86_400;
    const req = requestOf({ ...defaultSelection, mode: "event", eventTs }, now, offset, new Map())!;
    expect(req.period).toEqual({ from: eventTs, to: now });
    expect(req.compare).toEqual({ from: eventTs - 2 * 86_400, to: eventTs });
    expect(requestOf({ ...defaultSelection, mode: "event", eventTs: null }, now, offset, new Map())).toBeNull();
  });

  it("the baseline mode compares with the infobase's remembered period", () => {
    const base = { from: midnight(1), to: midnight(3) };
    const req = requestOf({ ...defaultSelection, mode: "baseline", infobase: "UT" }, now, offset, new Map([["ut", base]]))!;
    expect(req.compare).toEqual(base);
  });

  it("takes only the answer to the request", () => {
    const req = requestOf(defaultSelection, now, offset, new Map())!;
    const doc = (infobase: string, from: number) =>
      ({ header: { infobase, period: { from, to: now }, compare: { period: req.compare } } }) as unknown as ReportDocument;
    expect(answersRequest(req, doc("all", req.period.from))).toBe(true);
    expect(answersRequest(req, doc("ut", req.period.from))).toBe(false);
    expect(answersRequest(req, doc("all", req.period.from + 1))).toBe(false);
  });
});

describe("report texts", () => {
  it("names an unknown server and counts the infobases", () => {
    const doc = { header: { server: null, infobase: "all", infobases: [{}, {}, {}] } } as unknown as ReportDocument;
    expect(headerLine("all", doc, [])).toBe("сервер не определён · все базы (3)");
  });

  it.each([
    [{ total: 8, ready: 1, collecting: 0, needs_enable: 0, unavailable: 0 }, "Готов 1 блок из 8"],
    [{ total: 8, ready: 5, collecting: 2, needs_enable: 0, unavailable: 1 }, "Готово 5 блоков из 8 · 2 собираются · 1 недоступен"],
  ])("readiness %j reads %s", (r, text) => expect(readinessLine(r)).toBe(text));
});
