export type Scenario = { skillId: string; label: string; description: string; prefill: string };

export const scenarios: readonly Scenario[] = [
  { skillId: "diagnose_slow_now", label: "Тормозит сейчас", description: "Найти текущие тяжёлые операции", prefill: "/slow " },
  {
    skillId: "investigate_scheduled_job_failure",
    label: "Регламент не отрабатывает",
    description: "Разобрать падение фонового задания",
    prefill: "/scheduled ",
  },
  {
    skillId: "investigate_document_not_posting",
    label: "Документ не проводится",
    description: "Найти причину отказа в проведении",
    prefill: "/document ",
  },
];

export const exampleQuestions = [
  "Вчера вечером база тормозила, сейчас всё в порядке. Можно понять, что это было?",
  "Покажи, кто сейчас работает в базе и нет ли сеансов, висящих больше часа.",
  "Кто и когда менял цену в номенклатуре за последнюю неделю?",
];

const progressTexts: Record<string, string> = {
  sessions_list: "запрашиваю список сеансов…",
  infobase_list: "получаю список баз…",
  infobase_info: "читаю сведения о базе…",
  cluster_list: "получаю список кластеров…",
  scheduled_jobs_list: "смотрю регламентные задания…",
  restart_rphost: "перезапускаю рабочий процесс…",
  active_sessions: "смотрю соединения…",
  blocking_sessions: "смотрю блокировки…",
  locks_state: "смотрю блокировки…",
  slow_queries: "ищу медленные запросы…",
  top_slow_queries: "ищу медленные запросы…",
  table_sizes: "смотрю размеры таблиц…",
  server_settings: "проверяю настройки SQL Server…",
  query_store_status: "проверяю хранилище запросов…",
  file_io_stats: "смотрю задержки файлов базы…",
  error_log: "читаю журнал ошибок SQL Server…",
  system_metrics: "снимаю метрики системы…",
  process_metrics: "снимаю метрики процессов…",
  service_status: "проверяю статус служб…",
  disk_usage_by_path: "смотрю занятость диска…",
  search_events: "ищу события в журнале…",
  events_around: "смотрю события вокруг момента…",
  aggregate_by_event: "группирую события журнала…",
  user_activity: "смотрю активность пользователей…",
  timeline: "строю хронологию по журналу…",
  index_techlog: "индексирую технологический журнал…",
  extract_queries: "разбираю запросы из техжурнала…",
  get_deadlock_graphs: "разбираю взаимоблокировки…",
  aggregate_by_operation: "собираю операции из техжурнала…",
  find_object_by_name: "ищу объект конфигурации…",
  find_object_usages: "ищу, где используется объект…",
  get_module_source: "читаю исходный код модуля…",
};

export function progressText(tool: string): string {
  return Object.hasOwn(progressTexts, tool) ? progressTexts[tool] : "выполняю проверку…";
}

export const waitingTexts = ["Ассистент думает…", "Разбираю запрос…", "Собираю данные…", "Анализирую…", "Почти готово…"];

export const startLimitMs = 30_000;
export const answerLimitMs = 90_000;

export const startTimeoutText = `Не удалось подключиться к серверу за ${startLimitMs / 1000} секунд.`;
export const answerTimeoutText = (ms: number) => `Превышено время ожидания ответа (${Math.round(ms / 1000)} секунд).`;

export function extendedLimit(base: number, timeoutMs: unknown): number {
  return typeof timeoutMs === "number" && Number.isFinite(timeoutMs) ? Math.max(base, timeoutMs + 10_000) : base;
}

// The text without a scenario's prefix.
export function withoutScenarioPrefix(text: string): string {
  const trimmed = text.trim();
  for (const s of scenarios) {
    const prefix = s.prefill.trim();
    if (trimmed === prefix) return "";
    if (trimmed.startsWith(prefix) && /\s/.test(trimmed.charAt(prefix.length))) return trimmed.slice(prefix.length).trim();
  }
  return trimmed;
}
