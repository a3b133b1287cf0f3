// Where each series of the store goes on the diagnostics screen.
import type { SeriesInfo } from "../metrics/ops";

// "prefix*" matches longer keys with that start; otherwise part by part, "{}" any part.
export function keyMatches(pattern: string, key: string): boolean {
  if (pattern.endsWith("*")) {
    const prefix = pattern.slice(0, -1);
    return key.startsWith(prefix) && key.length > prefix.length;
  }
  const p = pattern.split(".");
  const k = key.split(".");
  return p.length === k.length && p.every((part, i) => part === "{}" || part === k[i]);
}

export type MainId = "cpu" | "queue" | "memory" | "db";
export type GroupId = "cores" | "volumes" | "onec_procs" | "journal" | "network" | "collector" | "other";

type Place<Id> = { id: Id; title: string; patterns: string[]; note: string };

export const mainCharts: Place<MainId>[] = [
  { id: "cpu", title: "Загрузка процессора", patterns: ["cpu.total"], note: "Загрузка процессора за этот период не записана." },
  { id: "queue", title: "Очередь к процессору", patterns: ["cpu.queue"], note: "Очередь к процессору за этот период не записана." },
  { id: "memory", title: "Память", patterns: ["mem.available"], note: "Запас памяти за этот период не записан." },
  { id: "db", title: "Чего ждёт база данных", patterns: ["db.wait.*"], note: "Ряды СУБД появятся после подключения." },
];

export const groups: Place<GroupId>[] = [
  { id: "cores", title: "Ядра", patterns: ["cpu.cores.max", "cpu.cores.busy", "cpu.core.{}"], note: "Рядов по ядрам за этот период нет." },
  { id: "volumes", title: "Тома", patterns: ["disk.*"], note: "Рядов по томам за этот период нет." },
  { id: "onec_procs", title: "Процессы 1С", patterns: ["proc.*", "cluster.*"], note: "Рядов по процессам 1С за этот период нет." },
  { id: "journal", title: "Журналы 1С", patterns: ["eventlog.*", "techlog.*"], note: "Рядов из журналов 1С за этот период нет." },
  { id: "network", title: "Сеть", patterns: ["net.*"], note: "Рядов по сети за этот период нет." },
  { id: "collector", title: "Сборщик", patterns: ["collector.*"], note: "Рядов о самом сборщике за этот период нет." },
  { id: "other", title: "Прочее", patterns: [], note: "Пусто." },
];

export const perCorePattern = "cpu.core.{}";

export type Catalogue = { main: Record<MainId, SeriesInfo[]>; groups: Record<GroupId, SeriesInfo[]> };

const collator = new Intl.Collator();
const byKey = (a: SeriesInfo, b: SeriesInfo) => collator.compare(a.key, b.key);

export function buildCatalogue(series: readonly SeriesInfo[]): Catalogue {
  const main = { cpu: [], queue: [], memory: [], db: [] } as Record<MainId, SeriesInfo[]>;
  const grouped = { cores: [], volumes: [], onec_procs: [], journal: [], network: [], collector: [], other: [] } as Record<GroupId, SeriesInfo[]>;
  for (const s of series) {
    const chart = mainCharts.find((c) => c.patterns.some((p) => keyMatches(p, s.key)));
    if (chart) {
      main[chart.id].push(s);
      continue;
    }
    const group = groups.find((g) => g.patterns.some((p) => keyMatches(p, s.key)));
    grouped[group?.id ?? "other"].push(s);
  }
  for (const list of [...Object.values(main), ...Object.values(grouped)]) list.sort(byKey);
  return { main, groups: grouped };
}

// The series an open group loads: the cores' own series come as one heat map.
export function groupSeries(catalogue: Catalogue, id: GroupId): string[] {
  return catalogue.groups[id].filter((s) => !(id === "cores" && keyMatches(perCorePattern, s.key))).map((s) => s.id);
}
