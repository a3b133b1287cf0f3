// Optional tools that let the assistant see more.
export type Capability = { id: string; title: string; reason: string; link: string };

export const capabilities: Capability[] = [
  {
    id: "designer",
    title: "Конфигуратор (DESIGNER)",
    reason: "Через конфигуратор помощник выгрузит метаданные конфигурации и будет знать её устройство.",
    link: "https://its.1c.ru/db/v8doc",
  },
  {
    id: "ssh_linux",
    title: "Доступ к серверу 1С по SSH",
    reason: "По SSH помощник увидит загрузку процессора, памяти и дисков сервера 1С на Linux.",
    link: "https://www.openssh.com/manual.html",
  },
  {
    id: "git_for_metadata",
    title: "Метаданные в git",
    reason: "Выгруженные в git метаданные помощник читает, не трогая рабочую базу.",
    link: "https://git-scm.com/doc",
  },
  {
    id: "edt",
    title: "1C:EDT (среда разработки)",
    reason: "В 1C:EDT конфигурация видна как текст — помощнику проще искать причину в коде.",
    link: "https://edt.1c.ru/",
  },
  {
    id: "rac",
    title: "Консоль администрирования (RAC)",
    reason: "Через RAC помощник видит сеансы, блокировки и нагрузку кластера.",
    link: "https://its.1c.ru/db/v8doc",
  },
  {
    id: "ras",
    title: "Сервис администрирования (RAS)",
    reason: "Служба RAS даёт состояние кластера по сети, без входа на сервер.",
    link: "https://its.1c.ru/db/v8doc",
  },
  {
    id: "com_connector",
    title: "COM-соединение с 1С",
    reason: "COM-соединение позволяет делать прямые безопасные запросы к базе. Только для Windows.",
    link: "https://its.1c.ru/db/v8doc",
  },
  {
    id: "winrm",
    title: "Удалённое управление Windows (WinRM)",
    reason: "Через WinRM помощник видит загрузку сервера на Windows.",
    link: "https://learn.microsoft.com/windows/win32/winrm/portal",
  },
];

// The first three not yet present or declined; the first three of all when none remain.
export function offered(states: Record<string, unknown>): Capability[] {
  const left = capabilities.filter((c) => states[c.id] !== "detected" && states[c.id] !== "recommended_but_declined");
  return (left.length > 0 ? left : capabilities).slice(0, 3);
}

export const remindAfter = (now: Date) => new Date(now.getTime() + 30 * 24 * 3600 * 1000).toISOString();
