// Status tiles of the diagnostics screen.
import { clockLabel, numberText } from "../charts/format";
import type { SeriesInfo, Tile } from "../metrics/ops";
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
  worst: string | null;
  label: string;
};

// The series that heads each standard tile.
const headlines: Record<string, string> = {
  cpu: "cpu.total",
  memory: "mem.available",
  disks: "disk.{}.queue",
  onec: "cluster.sessions",
  db: "db.sessions.blocked",
};

// What a tile's sparkline draws: its worst series, or, in a tile within its
// norms, which names none, the series that heads it; nothing without data.
export function sparkSeries(id: string, verdict: string, worst: string | null, list: readonly SeriesInfo[]): string | null {
  if (worst) return worst;
  const pattern = verdict === "no_data" ? undefined : headlines[id];
  return pattern ? (list.find((s) => keyMatches(pattern, s.key))?.id ?? null) : null;
}

// While the overview is still coming, a tile says so instead of "no data".
export function tileViews(tiles: readonly Tile[], span: number, offset: number, loading = false): TileView[] {
  const byId = new Map(tiles.map((t) => [t.id, t]));
  const ordered: (Tile | { id: string; title: string; missing: true })[] = [
    ...standard.map(([id, title]) => byId.get(id) ?? { id, title, missing: true as const }),
    ...tiles.filter((t) => !standard.some(([id]) => id === t.id)),
  ];
  return ordered.map((t) => {
    const tile = "missing" in t ? null : t;
    const verdict: Verdict = tile && tile.verdict in verdictWords ? tile.verdict : "no_data";
    const value = tile && typeof tile.current === "number" ? numberText(tile.current, tile.unit ?? "") : loading ? "Загружаю…" : "нет данных";
    let detail = tile?.summary?.trim() ?? "";
    if (detail === "" && tile && typeof tile.max === "number" && typeof tile.max_ts === "number")
      detail = `максимум ${numberText(tile.max, tile.unit ?? "")} в ${clockLabel(tile.max_ts, offset, span)}`;
    const base = tile?.title || t.title;
    const title = ["cpu", "memory", "disks"].includes(t.id) ? `${base} · весь сервер` : base;
    return {
      id: t.id,
      title,
      verdict,
      tone: verdict === "warn" ? "warning" : verdict === "alarm" ? "danger" : "neutral",
      value: keepNumbersWithUnits(value),
      detail: keepNumbersWithUnits(detail),
      worst: tile?.worst?.series_id ?? null,
      label: loading && !tile ? `${title}: ${value}` : `${title}: ${verdictWords[verdict]}, ${value}${detail ? `. ${detail}` : ""}`,
    };
  });
}
