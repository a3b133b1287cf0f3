// Names and sections of the detected values shown on the review.
export const labels: Record<string, string> = {
  platform_version: "Версия платформы",
  cluster_address: "Адрес кластера",
  cluster_id: "Идентификатор кластера",
  onec_cluster_host: "Хост выбранного кластера 1С (не RAS; исправьте после смены ID)",
  onec_cluster_port: "Порт выбранного кластера 1С (не RAS; исправьте после смены ID)",
  dbms: "Тип СУБД",
  db_server: "Сервер СУБД",
  db_name: "Имя базы данных",
  dbms_version: "Версия СУБД",
  db_trust_server_certificate: "Доверяем сертификату СУБД",
  dbms_read_only_ok: "Подключение к СУБД проверено",
  techlog_configured: "Технологический журнал настроен",
  metadata_dump_ok: "Выгрузка конфигурации на месте",
  os_type: "Операционная система сервера",
  os_description: "Как определили систему",
  platform_path: "Программа платформы 1С",
  eventlog_path: "Путь к журналу регистрации",
  techlog_dir: "Путь к технологическому журналу",
  infobases: "Список баз",
  infobases_no_details: "Базы без подробностей",
  rac_path: "Программа администрирования кластера",
  eventlog_format_ok: "Журнал регистрации читается",
  techlog_dir_ok: "Технологический журнал читается",
  eventlog_found: "Путь к журналу регистрации найден",
  techlog_index_path_ok: "Путь к индексу техжурнала определён",
};

export const sections: Array<[string, string[]]> = [
  ["Кластер 1С", ["cluster_address", "cluster_id", "onec_cluster_host", "onec_cluster_port", "platform_version", "platform_path", "rac_path"]],
  ["Информационные базы", ["infobases", "infobases_no_details"]],
  ["СУБД", ["dbms", "db_server", "db_name", "dbms_version", "db_trust_server_certificate", "dbms_read_only_ok"]],
  ["Операционная система", ["os_type", "os_description"]],
  [
    "Журналы и выгрузка",
    ["eventlog_path", "eventlog_found", "eventlog_format_ok", "techlog_dir", "techlog_configured", "techlog_dir_ok", "techlog_index_path_ok", "metadata_dump_ok"],
  ],
];
export const otherSection = "Прочее";

export const phaseOfKey: Record<string, string> = {
  cluster_address: "T1",
  platform_version: "T1",
  cluster_id: "T1",
  infobases: "T2",
  dbms: "T2",
  os_type: "T3",
  db_server: "T4",
  dbms_version: "T4",
  eventlog_path: "T5",
  techlog_dir: "T5",
  eventlog_format_ok: "T6",
  techlog_dir_ok: "T6",
  techlog_index_path_ok: "T6",
};

export const perInfobaseKeys = ["dbms", "db_server", "db_name", "eventlog_path"] as const;
export const checkResets: Record<string, unknown> = {
  dbms_version: "",
  db_trust_server_certificate: false,
  dbms_read_only_ok: false,
  eventlog_format_ok: false,
};
export const checkKeys = Object.keys(checkResets);

export const phaseLabels: Record<string, string> = {
  T1: "Подключение к кластеру 1С",
  T2: "Список баз и тип СУБД",
  T3: "Доступ к серверу (ОС)",
  T4: "Доступ к СУБД",
  T5: "Пути и версия платформы",
  T6: "Журналы и метаданные",
};

export const phaseStates: Record<string, [string, string]> = {
  ok: ["✓", "готово"],
  running: ["◐", "выполняется…"],
  failed: ["✗", "не получилось"],
  timeout: ["✗", "превышено время"],
  skipped: ["–", "пропущено"],
};
export const pendingState: [string, string] = ["○", "ожидает"];
