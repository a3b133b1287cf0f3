// The hint under a failed review row.
import type { Row } from "./review";

const settingSentence =
  "Учётная запись тут ни при чём — заполни настройку и повтори проверку либо опиши значение вручную.";

const reasonTexts: Record<string, string> = {
  timeout: "Сервер не ответил за 30 секунд. Проверь сетевой доступ или увеличь таймаут в настройках.",
  dns_failure: "Имя хоста не разрешилось. Проверь имя хоста, попробуй ip-адрес.",
  network_refused: "Соединение отклонено. Проверь, что порт открыт, фаервол не блокирует.",
  auth_failure: "Учётка или пароль неверные. Перепроверь логин и пароль.",
  certificate_untrusted:
    "Сертификат самоподписанный или не доверенный — либо включи доверие, либо добавь его в системные доверенные.",
  insufficient_privileges:
    "Учётка валидна, но привилегий не хватает. Для PostgreSQL нужны права на чтение системных представлений; для MSSQL — VIEW SERVER STATE и VIEW DATABASE STATE.",
  host_key_mismatch:
    "Хост-ключ SSH-сервера изменился с прошлой попытки. Если изменение ожидаемо — удали запись в known_hosts.",
  os_undetermined:
    "Не получилось определить операционную систему. Укажи вручную: Linux или Windows, и проверь учётку доступа.",
  credentials_missing:
    "Чтобы это проверить, нужна учётная запись к серверу — сейчас её нет. Заполни логин и пароль доступа к серверу либо опиши значение вручную.",
  setting_missing: `Не заполнена обязательная настройка подключения. ${settingSentence}`,
  odbc_driver_missing:
    "На этом компьютере не установлен драйвер Microsoft ODBC для SQL Server. Установите ODBC Driver 18 с сайта Microsoft и повторите проверку.",
  mcp_unavailable:
    "Проверка не запустилась: не ответила служебная часть самого приложения. Сервер тут ни при чём — перезапусти приложение и попробуй снова, а пока опиши значение вручную.",
  other: "Не получилось дотянуться. Опиши значение вручную.",
};

export function failureHint(row: Row, clusterLoginGiven: boolean): string | null {
  const reason = row.failure?.reason || "other";
  if (reason === "auth_failure" && (row.key === "infobases" || row.key === "dbms")) {
    return clusterLoginGiven
      ? "Кластер 1С не принял логин и пароль администратора кластера. Если у кластера нет администраторов, нажми «Назад к форме» и оставь «Логин администратора кластера» пустым; если есть — перепроверь логин и пароль там же."
      : "Кластер 1С требует вход администратора кластера. Нажми «Назад к форме» и впиши «Логин администратора кластера» и его пароль.";
  }
  if (reason === "setting_missing" && row.failure?.setting) {
    return `Не заполнена настройка: ${row.failure.setting}. ${settingSentence}`;
  }
  if (reason === "certificate_untrusted" && ["os_type", "eventlog_path", "techlog_dir"].includes(row.key)) {
    return "Сертификат WinRM не прошёл проверку — добавь сертификат сервера в системные доверенные либо выключи проверку сертификата в настройках среды (winrm_verify_cert).";
  }
  return reasonTexts[reason] ?? null;
}
