const fieldLabels: Record<string, string> = {
  action: "Действие",
  code: "Код",
  collected_data: "Собранные данные",
  confidence: "Уверенность",
  current_step_id: "Шаг",
  detected_fields: "Определённые поля",
  done: "Готово",
  errors: "Замечания",
  evidence: "Доказательства",
  fields_to_ask: "Спросить у пользователя",
  message: "Сообщение",
  mode: "Режим",
  next_question: "Вопрос",
  phases: "Этапы",
  priority: "Приоритет",
  ready_to_test: "Готово к проверке",
  recommendations: "Рекомендации",
  requires_manual_intervention: "Требует ручного вмешательства",
  root_cause_class: "Класс причины",
  root_cause_explanation: "Причина",
  snippet: "Фрагмент",
  source: "Источник",
  step_progress: "Прогресс",
  step_status: "Статусы шагов",
  summary: "Итог",
  timestamp: "Время",
};

export function fieldLabel(key: string): string {
  const known = fieldLabels[key];
  if (known) return known;
  const spaced = key.replace(/_/g, " ");
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

const valueDictionaries: Record<string, Record<string, string>> = {
  root_cause_class: {
    blocking_chain: "цепочка блокировок",
    blocking_conflict: "конфликт блокировок",
    closed_period: "закрытый период",
    code_error_in_handler: "ошибка в коде",
    concurrent_session_conflict: "два запуска сразу",
    connection_pool_exhaustion: "не хватает соединений",
    cpu_saturation: "процессор перегружен",
    deadlock: "взаимная блокировка",
    dependency_unavailable: "связанная система недоступна",
    disabled: "задание выключено",
    disk_io_bottleneck: "диск не успевает",
    external_dependency_latency: "внешняя система тормозит",
    insufficient_rights: "не хватает прав",
    lock_contention: "очередь за блокировкой",
    memory_pressure: "не хватает памяти",
    missed_schedule: "время запуска пропущено",
    negative_balance: "не хватает остатка",
    oom_rphost_crash: "процесс упал: не хватило памяти",
    permission_denied: "нет доступа",
    regular_job_storm: "много регламентных заданий",
    schedule_misconfigured: "расписание настроено неверно",
    slow_query_dominance: "медленный запрос",
    unknown: "неясно",
  },
  source: {
    db: "база данных",
    db_activity: "активность базы",
    db_locks: "блокировки базы",
    db_slow_queries: "медленные запросы базы",
    eventlog: "журнал регистрации",
    os_metrics: "показатели сервера",
    process_metrics: "показатели процессов",
    rac: "сведения сервера 1С",
    techlog: "технологический журнал",
    user_input: "сообщение пользователя",
  },
  priority: { must_do: "обязательно", should_do: "желательно", may_do: "по желанию" },
  confidence: { high: "высокая", medium: "средняя", low: "низкая" },
  mode: { normal: "обычный", deep: "подробный" },
};

export function translatedValue(key: string, value: string): string {
  return valueDictionaries[key]?.[value] ?? value;
}
