// Change marks: moments that change the system, one mark per server hour.
import type { ChangeMark } from "../charts/model";
import type { Moment } from "../metrics/ops";
import type { InfobaseChoice } from "../series/infobases";
import { belongsTo } from "./rows";

const changeTitles: Record<string, string> = {
  settings_change: "изменение настроек",
  config_update: "обновление конфигурации",
  infobase_restore: "загрузка базы",
  platform_update: "обновление платформы",
  dbms_settings_change: "изменение настроек SQL Server",
  hardware_change: "замена железа",
  ops_rules_change: "смена правил разбора",
};

export type Mark = ChangeMark & { kind: string; title: string };

const two = (n: number) => String(n).padStart(2, "0");
const serverDay = (ts: number, offset: number) => new Date((ts + offset) * 1000);
const isoDate = (d: Date) => `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`;
const dayMonth = (d: Date) => `${two(d.getUTCDate())}.${two(d.getUTCMonth() + 1)}`;

const markTitle = (m: Moment) => m.title.trim() || changeTitles[m.kind] || m.kind;

export function changeMarks(
  moments: readonly Moment[],
  period: { from: number; to: number },
  chosen: InfobaseChoice | null,
  offset: number,
  labelOffset = offset,
): Mark[] {
  if (!(period.from < period.to)) return [];
  const hours = new Map<number, Moment[]>();
  for (const m of moments) {
    if (!(m.kind in changeTitles) || !Number.isFinite(m.ts) || m.ts < period.from || m.ts >= period.to || !belongsTo(m, chosen))
      continue;
    const hour = Math.floor((m.ts + offset) / 3600);
    hours.set(hour, [...(hours.get(hour) ?? []), m]);
  }
  return [...hours.entries()]
    .sort((a, b) => a[0] - b[0])
    .map(([, list]) => {
      const sorted = [...list].sort((a, b) => a.ts - b.ts);
      const first = sorted[0];
      return {
        ts: first.ts,
        kind: first.kind,
        title: markTitle(first),
        date: isoDate(serverDay(first.ts, offset)),
        lines: sorted.map((m) => `◆ ${dayMonth(serverDay(m.ts, labelOffset))} ${markTitle(m)}`),
      };
    });
}

export type DaySlot = { date: string; x: number };

// One mark per day slot that has marks, at the slot's middle.
export function placeOnDays(slots: readonly (DaySlot & { width: number })[], marks: readonly Mark[]) {
  return slots.flatMap((slot) => {
    const own = marks.filter((m) => m.date === slot.date);
    if (own.length === 0) return [];
    return [{ ...own[0], lines: own.flatMap((m) => m.lines), x: slot.x + slot.width / 2 }];
  });
}
