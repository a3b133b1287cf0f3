import { describe, expect, it } from "vitest";
import { applyStatus, clearHardCap, initialBilling, meterOf, retryText, triggerHardCap, type BillingState } from "./state";

const status = (window: string, percent: number | null, extra: object = {}) => ({
  window,
  tokens_used: 1,
  tokens_limit: 100,
  percent_used: percent,
  mode: "normal",
  ...extra,
});

const after = (...steps: Array<(s: BillingState) => BillingState>) => steps.reduce((s, f) => f(s), initialBilling());

describe("meter", () => {
  it.each([
    ["before any status", [], { unlimited: false, remaining: 100, tone: "accent", window: "rolling_5h" }],
    ["rolling 85, monthly 40", [status("rolling_5h", 85), status("monthly", 40)], { remaining: 15, tone: "warning", window: "rolling_5h" }],
    ["monthly 96 over rolling 85", [status("rolling_5h", 85), status("monthly", 96)], { remaining: 4, tone: "danger", window: "monthly" }],
    ["rolling without a limit", [status("monthly", 30), status("rolling_5h", 50, { tokens_limit: null })], { unlimited: true, window: "rolling_5h" }],
    ["percent above 100 clamps", [status("rolling_5h", 130.4)], { used: 100, remaining: 0, tone: "danger" }],
    ["79.6 rounds to 80", [status("rolling_5h", 79.6)], { used: 80, tone: "warning" }],
    ["unknown window is rolling", [status("weekly", 20)], { used: 20, window: "rolling_5h" }],
  ])("%s", (_, statuses, expected) => {
    const state = statuses.reduce((s, st) => applyStatus(s, st), initialBilling());
    expect(meterOf(state)).toMatchObject(expected);
  });
});

describe("hard cap", () => {
  it("is set by a hard_cap status and keeps the other window's cap", () => {
    const s = after(
      (s) => applyStatus(s, status("monthly", 100, { mode: "hard_cap" })),
      (s) => applyStatus(s, status("rolling_5h", 10)),
    );
    expect(s.hardCap).toBe(true);
  });

  it("trigger sets the window's mode and percent", () => {
    const s = triggerHardCap(initialBilling(), 90, "rolling_5h");
    expect(s).toMatchObject({ hardCap: true, retryAfter: 90, rolling: { mode: "hard_cap", percent: 100 } });
  });

  it("clearing resets the capped window to its initial values", () => {
    const s = clearHardCap(triggerHardCap(applyStatus(initialBilling(), status("rolling_5h", 70)), 90, "rolling_5h"), "rolling_5h");
    expect(s).toEqual(initialBilling());
  });

  it("clearing a window that is not capped changes nothing", () => {
    const capped = triggerHardCap(initialBilling(), null, "monthly");
    expect(clearHardCap(capped, "rolling_5h")).toBe(capped);
  });

  it("keeps the retry time while the monthly cap stays", () => {
    const s = after(
      (s) => triggerHardCap(s, null, "monthly"),
      (s) => triggerHardCap(s, 120, "rolling_5h"),
      (s) => clearHardCap(s, "monthly"),
    );
    expect(s).toMatchObject({ hardCap: true, retryAfter: 120 });
    expect(clearHardCap(s).hardCap).toBe(false);
  });

  it("a normal status clears the retry time once no window is capped", () => {
    const s = applyStatus(triggerHardCap(initialBilling(), 60, "rolling_5h"), status("rolling_5h", 20));
    expect(s).toMatchObject({ hardCap: false, retryAfter: null });
  });
});

describe("retry text", () => {
  it.each([
    [3000, "50 мин"],
    [3601, "2 ч"],
    [3540, "59 мин"],
    [3600, "1 ч"],
    [59, "1 мин"],
    [0, "неизвестное время"],
    [null, "неизвестное время"],
  ])("%s s → %s", (seconds, text) => expect(retryText(seconds)).toBe(text));
});
