// Norm lines and levels of series against the stored norms.
import type { Norm } from "../metrics/ops";
import { keyMatches } from "./catalogue";

export type ScaledNorm = { warn: number | null; alarm: number | null; higherIsWorse: boolean };

export function normFor(key: string, norms: readonly Norm[], cores: number): ScaledNorm | null {
  const norm = norms.find((n) => keyMatches(n.key_pattern, key));
  if (!norm) return null;
  if (norm.key_pattern === "disk.{}.free" && !key.startsWith("disk.1c_")) return null;
  const factor = norm.per_core ? Math.max(1, cores) : 1;
  const scale = (v: number | null) => (v === null ? null : v * factor);
  const warn = scale(norm.warn);
  const alarm = scale(norm.alarm);
  if ((warn !== null && !Number.isFinite(warn)) || (alarm !== null && !Number.isFinite(alarm))) return null;
  return { warn, alarm, higherIsWorse: norm.higher_is_worse };
}

export function thresholdOf(norm: ScaledNorm | null) {
  return norm && norm.warn !== null ? { value: norm.warn, label: "норма", level: "warn" as const, higherIsWorse: norm.higherIsWorse } : null;
}

export function levelAgainst(value: number, norm: ScaledNorm): "ok" | "warn" | "alarm" {
  const reaches = (limit: number | null) => limit !== null && (norm.higherIsWorse ? value >= limit : value <= limit);
  return reaches(norm.alarm) ? "alarm" : reaches(norm.warn) ? "warn" : "ok";
}
