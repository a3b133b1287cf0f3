import { describe, expect, it } from "vitest";
import { reportProblem } from "./check";

const report = (block: Record<string, unknown>) => ({
  header: { server: null, infobase: "all", infobases: [], period: { from: 0, to: 86_400 }, compare: null },
  readiness: { total: 1, ready: 1, collecting: 0, needs_enable: 0, unavailable: 0 },
  passport: null,
  infobases_view: null,
  day_utc_offset_s: 0,
  blocks: [
    {
      id: "posting", title: "Проведение", scope: "infobase", state: "ready", enable_source: null, history: { days: 1, need_days: 1 },
      headline: null, series_refs: [], spark_refs: [], details: [], sources: ["techlog"], coverage_gaps: [], ...block,
    },
  ],
});

describe("report document check", () => {
  // Reports saved before the recording start was kept have no such member
  // and must still open.
  it.each([
    ["absent", {}, null],
    ["null", { recorded_from: null }, null],
    ["a time", { recorded_from: 3600 }, null],
    ["text", { recorded_from: "01:00" }, "поле blocks[0].recorded_from отсутствует или не той формы"],
    ["not finite", { recorded_from: Number.NaN }, "поле blocks[0].recorded_from отсутствует или не той формы"],
  ])("a block's recording start %s", (_, block, problem) => {
    expect(reportProblem(report(block))).toBe(problem);
  });
});
