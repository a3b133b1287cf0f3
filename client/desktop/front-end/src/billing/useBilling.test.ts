import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import { initialBilling } from "./state";
import { useBilling } from "./useBilling";

let shell: FakeShell;
const limit = (details: object) => ({ trace_id: "t", error_code: "QEL_E_BILLING_LIMIT_REACHED", technical_details: details });

beforeEach(() => {
  vi.useFakeTimers();
  shell = installFakeShell();
});
afterEach(() => vi.useRealTimers());

async function mounted() {
  const hook = renderHook(() => useBilling());
  await act(async () => {});
  return hook;
}

describe("token limit state from window events", () => {
  it("a rolling limit of 90 s clears itself after 90 s", async () => {
    const { result } = await mounted();
    act(() => shell.emit("qel://session/error", limit({ retry_after_seconds: 90 })));
    expect(result.current.hardCap).toBe(true);
    act(() => vi.advanceTimersByTime(89_999));
    expect(result.current.hardCap).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current).toEqual(initialBilling());
  });

  it("a monthly limit starts no timer and lasts until an assistant turn", async () => {
    const { result } = await mounted();
    act(() => shell.emit("qel://session/error", limit({ retry_after_seconds: 90, reason: "monthly" })));
    act(() => vi.advanceTimersByTime(3_600_000));
    expect(result.current.monthly.mode).toBe("hard_cap");
    act(() => shell.emit("qel://session/assistant-turn", { trace_id: "x" }));
    expect(result.current.hardCap).toBe(false);
  });

  it("a rolling status cancels the release timer and the state follows the status", async () => {
    const { result } = await mounted();
    act(() => shell.emit("qel://session/error", limit({ retry_after_seconds: 90 })));
    const capped = { window: "rolling_5h", tokens_used: 200, tokens_limit: 200, percent_used: 100, mode: "hard_cap" };
    act(() => shell.emit("qel://session/billing-status", capped));
    act(() => vi.advanceTimersByTime(90_000));
    expect(result.current.rolling).toEqual({ used: 200, limit: 200, percent: 100, mode: "hard_cap" });
  });

  it("ignores other error codes", async () => {
    const { result } = await mounted();
    act(() => shell.emit("qel://session/error", { trace_id: "t", error_code: "QEL_E_INTERNAL" }));
    expect(result.current).toEqual(initialBilling());
  });
});
