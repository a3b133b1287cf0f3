// Token-limit state: two windows, a hard cap, and when access returns.
export type WindowName = "rolling_5h" | "monthly";
export type WindowState = { used: number | null; limit: number | null; percent: number | null; mode: string };
export type BillingState = {
  rolling: WindowState;
  monthly: WindowState;
  hardCap: boolean;
  retryAfter: number | null;
};

const initialWindow = (): WindowState => ({ used: 0, limit: 200, percent: 0, mode: "normal" });

export const initialBilling = (): BillingState => ({
  rolling: initialWindow(),
  monthly: initialWindow(),
  hardCap: false,
  retryAfter: null,
});

const numOrNull = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const key = (w: WindowName): "rolling" | "monthly" => (w === "monthly" ? "monthly" : "rolling");

export function statusWindow(status: any): WindowName {
  return status?.window === "monthly" ? "monthly" : "rolling_5h";
}

export function applyStatus(state: BillingState, status: any): BillingState {
  const w = key(statusWindow(status));
  const other = w === "rolling" ? state.monthly : state.rolling;
  const next: WindowState = {
    used: numOrNull(status?.tokens_used),
    limit: numOrNull(status?.tokens_limit),
    percent: numOrNull(status?.percent_used),
    mode: typeof status?.mode === "string" ? status.mode : "normal",
  };
  const hardCap = next.mode === "hard_cap" || other.mode === "hard_cap";
  return { ...state, [w]: next, hardCap, retryAfter: hardCap ? state.retryAfter : null };
}

export function retryAfterOf(details: any): number | null {
  const v = details?.retry_after_seconds;
  return typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : null;
}

export function limitWindowOf(details: any): WindowName {
  return details?.reason === "monthly" ? "monthly" : "rolling_5h";
}

export function triggerHardCap(state: BillingState, retryAfter: number | null, window: WindowName): BillingState {
  const w = key(window);
  return { ...state, [w]: { ...state[w], mode: "hard_cap", percent: 100 }, hardCap: true, retryAfter };
}

export function clearHardCap(state: BillingState, window?: WindowName): BillingState {
  const meant: Array<"rolling" | "monthly"> = window ? [key(window)] : ["rolling", "monthly"];
  const reset = meant.filter((w) => state[w].mode === "hard_cap");
  if (reset.length === 0) return state;
  const next = { ...state };
  for (const w of reset) next[w] = initialWindow();
  next.hardCap = next.rolling.mode === "hard_cap" || next.monthly.mode === "hard_cap";
  const rollingReset = reset.includes("rolling");
  next.retryAfter = next.hardCap && !rollingReset ? state.retryAfter : null;
  return next;
}

export type Meter =
  | { unlimited: true; window: WindowName; mode: string }
  | { unlimited: false; window: WindowName; mode: string; used: number; remaining: number; tone: "danger" | "warning" | "accent" };

export function meterOf(state: BillingState): Meter {
  const monthlyPct = state.monthly.percent ?? -1;
  const rollingPct = state.rolling.percent ?? -1;
  const window: WindowName = monthlyPct > rollingPct ? "monthly" : "rolling_5h";
  const active = window === "monthly" ? state.monthly : state.rolling;
  if (active.limit === null || active.percent === null) return { unlimited: true, window, mode: active.mode };
  const used = Math.round(Math.min(100, Math.max(0, active.percent)));
  const remaining = Math.max(0, 100 - used);
  const tone = used >= 95 ? "danger" : used >= 80 ? "warning" : "accent";
  return { unlimited: false, window, mode: active.mode, used, remaining, tone };
}

export function retryText(seconds: number | null): string {
  if (seconds === null || seconds <= 0) return "неизвестное время";
  const minutes = Math.ceil(seconds / 60);
  if (minutes < 60) return `${minutes} мин`;
  return `${Math.ceil(minutes / 60)} ч`;
}
