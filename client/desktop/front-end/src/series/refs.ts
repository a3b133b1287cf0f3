// Series references: "qel-metrics:<id>:<from>:<to>:<step>", as the assistant's
// answers and the reports carry them.

export type SeriesRef = { text: string; seriesId: string; from: number; to: number; step: number };

const digits = /^\d+$/;

function whole(part: string): number | null {
  if (!digits.test(part)) return null;
  const n = Number(part);
  return Number.isSafeInteger(n) ? n : null;
}

export function parseSeriesRef(value: unknown): SeriesRef | null {
  if (typeof value !== "string") return null;
  const text = value.trim();
  const parts = text.split(":");
  if (parts.length !== 5 || parts[0] !== "qel-metrics" || parts[1] === "") return null;
  const from = whole(parts[2]);
  const to = whole(parts[3]);
  const step = whole(parts[4]);
  if (from === null || to === null || step === null || to <= from || step === 0) return null;
  return { text, seriesId: parts[1], from, to, step };
}
