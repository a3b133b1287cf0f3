// Durations in microseconds as report texts.

const comma = (text: string) => text.replace(".", ",");

// Three significant digits in the largest unit that keeps the number small.
export function boundText(us: number): string {
  const ms = us / 1000;
  const [v, unit] = ms < 100 ? [ms, "мс"] : ms < 60_000 ? [ms / 1000, "с"] : ms < 3_600_000 ? [ms / 60_000, "мин"] : [ms / 3_600_000, "ч"];
  return `${comma(String(Number(v.toPrecision(3))))} ${unit}`;
}

const oneDecimal = (v: number) => comma(String(Number(v.toFixed(1))));

export function medianText(us: number): string {
  const t = us / 1e6;
  if (t < 0.001) return "меньше 1 мс";
  if (t < 0.1) return `${Math.round(t * 1000)} мс`;
  if (t < 10) return `${oneDecimal(t)} с`;
  if (t < 60) return `${Math.round(t)} с`;
  if (t < 3600) return `${oneDecimal(t / 60)} мин`;
  return `${oneDecimal(t / 3600)} ч`;
}
