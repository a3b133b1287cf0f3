const two = (n: number) => String(n).padStart(2, "0");

export function parseTime(value: unknown): Date | null {
  if (typeof value !== "string" && typeof value !== "number") return null;
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function dayText(d: Date): string {
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}`;
}

export function clockText(d: Date): string {
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

// Local "ДД.ММ.ГГГГ ЧЧ:ММ" of an ISO text; an unparsable text stays as it is.
export function dateTimeText(iso: string, dateOnly = false): string {
  const d = parseTime(iso);
  if (!d) return iso;
  return dateOnly ? dayText(d) : `${dayText(d)} ${clockText(d)}`;
}

// "ДД.ММ.ГГГГ, ЧЧ:ММ:СС" in local time.
export function dateTimeSecondsText(d: Date): string {
  return `${dayText(d)}, ${clockText(d)}:${two(d.getSeconds())}`;
}
