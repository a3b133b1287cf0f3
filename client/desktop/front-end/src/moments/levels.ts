// Moment levels, their ranks and how a table shows them.

export type Tone = "danger" | "warning" | "muted";
export type LevelInfo = { rank: number; tone: Tone; sign: string; word: string };

export function levelInfo(level: string): LevelInfo {
  switch (level.toLowerCase()) {
    case "fatal":
    case "critical":
      return { rank: 4, tone: "danger", sign: "✕", word: "сбой" };
    case "error":
      return { rank: 3, tone: "danger", sign: "✕", word: "ошибка" };
    case "warning":
    case "warn":
      return { rank: 2, tone: "warning", sign: "▲", word: "предупреждение" };
    case "info":
      return { rank: 1, tone: "muted", sign: "•", word: "сообщение" };
    default:
      return { rank: 0, tone: "muted", sign: "•", word: "запись" };
  }
}

export type LevelFilter = "all" | "info" | "warning" | "error";

export const levelFilters: { id: LevelFilter; label: string; rank: number }[] = [
  { id: "all", label: "Все", rank: 0 },
  { id: "info", label: "От сообщений", rank: 1 },
  { id: "warning", label: "От предупреждений", rank: 2 },
  { id: "error", label: "Только ошибки", rank: 3 },
];

const sourceLabels: Record<string, string> = {
  oslog: "журнал ОС",
  eventlog: "журнал регистрации 1С",
  techlog: "технологический журнал",
  client: "своя запись",
  service: "непрерывная запись",
  // The collector's own notes, such as its updates.
  collector: "сборщик",
  // A change the program made with the user's consent.
  setup: "настройка программой",
  server_facts: "сведения о сервере",
  postgres: "СУБД PostgreSQL",
  mssql: "СУБД SQL Server",
  os_counters: "счётчики ОС",
};

export const momentSourceLabel = (source: string) => sourceLabels[source] ?? source;
