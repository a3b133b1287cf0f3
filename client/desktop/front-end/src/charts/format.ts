// Number, clock and source texts shared by every chart and report text.

const two = (n: number) => String(n).padStart(2, "0");

// Decimals by magnitude (2 below 10, 1 below 100, none above), no trailing
// zeros, a decimal comma; the percent sign sticks to the number.
export function numberText(v: number, unit = ""): string {
  const abs = Math.abs(v);
  const digits = abs >= 100 ? 0 : abs >= 10 ? 1 : 2;
  let text = String(Number(v.toFixed(digits)));
  if (text === "-0") text = "0";
  text = text.replace(".", ",");
  if (unit === "") return text;
  return unit === "%" ? `${text}%` : `${text} ${unit}`;
}

// The server's wall time: Unix time plus its offset, read as UTC, so the page
// needs no time-zone data. The span chooses how much of the date is shown.
export function clockLabel(t: number, offset: number, span = 0): string {
  const d = new Date((t + offset) * 1000);
  const hm = `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`;
  const dm = `${two(d.getUTCDate())}.${two(d.getUTCMonth() + 1)}`;
  if (span <= 86_400) return hm;
  if (span > 30 * 86_400) return dm;
  return `${dm} ${hm}`;
}

const sourceLabels: Record<string, string> = {
  onec_journal: "журналы 1С",
  os_counters: "счётчики ОС",
  qel_session: "своя запись (пока программа открыта)",
  qel_service: "непрерывная запись службы",
  unknown: "источник неизвестен",
};

export function sourceLabel(source: string): string {
  return sourceLabels[source] ?? source;
}

const dayOf = (t: number, offset: number) => Math.floor((t + offset) / 86_400);

// A moment with its date where it falls on another day of the server's than
// `reference`.
export function momentLabel(t: number, offset: number, reference: number): string {
  return clockLabel(t, offset, dayOf(t, offset) === dayOf(reference, offset) ? 0 : 86_401);
}

// A gap within one day is told by its times; one that crosses midnight
// names the days, or the times alone would read backwards.
export function gapText(from: number, to: number, offset: number, source: string): string {
  const span = dayOf(from, offset) === dayOf(to, offset) ? to - from : Math.max(to - from, 86_401);
  return `нет данных с ${clockLabel(from, offset, span)} до ${clockLabel(to, offset, span)} · источник: ${sourceLabel(source)}`;
}
