// Moments as table rows: code, explanation, time and infobase.
import type { Moment } from "../metrics/ops";
import { serverDateTime } from "../series/handover";
import { choiceByLabel, seriesLabel, type InfobaseChoice } from "../series/infobases";
import { keepNumbersWithUnits } from "../text/number";
import { levelFilters, levelInfo, momentSourceLabel, type LevelFilter, type Tone } from "./levels";

export type MomentRow = {
  id: number;
  ts: number;
  tone: Tone;
  sign: string;
  levelWord: string;
  timeLabel: string;
  sourceLabel: string;
  code: string;
  explanation: string;
  title: string;
  infobaseId: string | null;
  infobaseLabel: string;
};

// An OS-log title: the source text, then the event code, then the rest.
function oslogParts(m: Moment): { code: string; tail: string } {
  let title = m.title.trim();
  if (m.source !== "" && title.startsWith(m.source)) title = title.slice(m.source.length).trimStart();
  const code = /^\d*/.exec(title)![0];
  const tail = title.slice(code.length).replace(/^[:\s]+/, "").trim();
  return { code, tail };
}

export function momentCode(m: Moment): string {
  const code = m.kind === "oslog" ? oslogParts(m).code : m.kind === "threshold" ? "" : m.kind;
  return code === "" ? "—" : code;
}

const shorten = (text: string) => (text.length > 300 ? `${text.slice(0, 300).trimEnd()}…` : text);

export function momentExplanation(m: Moment): string {
  const d = (m.details ?? "").trim();
  const n = m.kind === "oslog" ? oslogParts(m).tail || m.title : m.title;
  if (m.kind === "threshold") return shorten(n || d);
  if (d === "") return n;
  if (d.startsWith("{")) {
    const fromJson = jsonMessage(d);
    if (fromJson !== undefined) return shorten(fromJson ?? n);
  }
  const line = d.split(/\r?\n/).find((l) => l.startsWith("Пояснение:"));
  const said = line?.slice("Пояснение:".length).trim();
  return shorten(said || (m.kind === "oslog" ? n : d));
}

// undefined: not a JSON object; null: an object without a message.
function jsonMessage(d: string): string | null | undefined {
  let parsed: unknown;
  try {
    parsed = JSON.parse(d);
  } catch {
    return undefined;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return undefined;
  for (const key of ["message", "text", "detail"]) {
    const v = (parsed as Record<string, unknown>)[key];
    if (typeof v === "string" && v.trim() !== "") return v.trim();
  }
  return null;
}

// With an infobase chosen, moments of the whole server stay too.
export function belongsTo(m: Moment, chosen: InfobaseChoice | null): boolean {
  if (!chosen || chosen.id === "all" || m.infobase === null) return true;
  return m.infobase === seriesLabel(chosen.name);
}

export function momentRows(
  moments: readonly Moment[],
  filter: LevelFilter,
  chosen: InfobaseChoice | null,
  choice: readonly InfobaseChoice[],
  offset: number,
): MomentRow[] {
  const minRank = levelFilters.find((f) => f.id === filter)!.rank;
  return moments
    .filter((m) => levelInfo(m.level).rank >= minRank && belongsTo(m, chosen))
    .sort((a, b) => b.ts - a.ts)
    .map((m) => {
      const level = levelInfo(m.level);
      const listed = choiceByLabel(m.infobase, choice);
      return {
        id: m.id,
        ts: m.ts,
        tone: level.tone,
        sign: level.sign,
        levelWord: level.word,
        timeLabel: serverDateTime(m.ts, offset),
        sourceLabel: momentSourceLabel(m.source),
        code: momentCode(m),
        explanation: keepNumbersWithUnits(momentExplanation(m)),
        title: m.title,
        infobaseId: listed?.id ?? null,
        infobaseLabel: m.infobase === null ? "сервер" : (listed?.label ?? m.infobase),
      };
    });
}
