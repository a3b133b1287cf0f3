// Status tiles of the diagnostics screen.
import { clockLabel, momentLabel, numberText } from "../charts/format";
import type { Tile } from "../metrics/ops";
import { keyMatches } from "./catalogue";
import { keepNumbersWithUnits } from "../text/number";

const standard: [string, string][] = [
  ["cpu", "Процессор"],
  ["memory", "Память"],
  ["disks", "Диски"],
  ["onec", "1С"],
  ["db", "База данных"],
];

const verdictWords = { ok: "в норме", warn: "внимание", alarm: "тревога", no_data: "нет данных" } as const;
type Verdict = keyof typeof verdictWords;

export type TileView = {
  id: string;
  title: string;
  verdict: Verdict;
  tone: "neutral" | "warning" | "danger";
  value: string;
  detail: string;
  // Since when a series that stopped has had no points; empty while it writes.
  since: string;
  // The series its sparkline draws.
  drawn: string | null;
  label: string;
};

// The short name a tile's number carries when its line or text is of
// another series; a series not listed here carries its full name.
const shortNames: [string, string][] = [
  ["cpu.total", "загрузка"],
  ["mem.available", "доступно"],
  ["disk.{}.queue", "очередь"],
  ["cluster.sessions", "сеансы"],
  ["db.sessions.blocked", "ждут блокировку"],
];

// What a tile's sparkline draws: the row it names beyond its norm, else the
// series of its number; nothing without data.
export function sparkSeries(tile: Pick<Tile, "verdict" | "worst" | "headline"> | null): string | null {
  if (!tile || tile.verdict === "no_data") return null;
  return tile.worst?.series_id ?? tile.headline?.series_id ?? null;
}

function numberName(tile: Tile): string | null {
  const headline = tile.headline;
  if (!headline || headline.series_id === sparkSeries(tile)) return null;
  return shortNames.find(([pattern]) => keyMatches(pattern, headline.key))?.[1] ?? headline.name;
}

// While the overview is still coming, a tile says so instead of "no data".
// `end`, the period's end, tells whether the last point is of another day.
export function tileViews(tiles: readonly Tile[], span: number, offset: number, loading = false, end?: number): TileView[] {
  const byId = new Map(tiles.map((t) => [t.id, t]));
  const ordered: (Tile | { id: string; title: string; missing: true })[] = [
    ...standard.map(([id, title]) => byId.get(id) ?? { id, title, missing: true as const }),
    ...tiles.filter((t) => !standard.some(([id]) => id === t.id)),
  ];
  return ordered.map((t) => {
    const tile = "missing" in t ? null : t;
    const verdict: Verdict = tile && tile.verdict in verdictWords ? tile.verdict : "no_data";
    const named = tile ? numberName(tile) : null;
    const value =
      tile && typeof tile.current === "number"
        ? `${named ? `${named} ` : ""}${numberText(tile.current, tile.unit ?? "")}`
        : loading
          ? "Загружаю…"
          : "нет данных";
    let detail = tile?.summary?.trim() ?? "";
    if (detail === "" && tile && typeof tile.max === "number" && typeof tile.max_ts === "number")
      detail = `максимум ${numberText(tile.max, tile.unit ?? "")} в ${clockLabel(tile.max_ts, offset, span)}`;
    const stopped = tile?.current_stale === true && typeof tile.current_ts === "number" ? tile.current_ts : null;
    const since = stopped === null ? "" : `нет новых точек с ${momentLabel(stopped, offset, end ?? stopped)}`;
    const base = tile?.title || t.title;
    const title = ["cpu", "memory", "disks"].includes(t.id) ? `${base} · весь сервер` : base;
    return {
      id: t.id,
      title,
      verdict,
      tone: verdict === "warn" ? "warning" : verdict === "alarm" ? "danger" : "neutral",
      value: keepNumbersWithUnits(value),
      detail: keepNumbersWithUnits(detail),
      since,
      drawn: sparkSeries(tile),
      label:
        loading && !tile
          ? `${title}: ${value}`
          : `${title}: ${verdictWords[verdict]}, ${value}${since ? `, ${since}` : ""}${detail ? `. ${detail}` : ""}`,
    };
  });
}
