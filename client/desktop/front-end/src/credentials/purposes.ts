// The secrets the program keeps in the machine secret store, one row per purpose.
export type Purpose = "db-password" | "cluster-password" | "infobase-password" | "winrm-password" | "ssh-key" | "api-key";

export type PurposeRecord = {
  purpose: Purpose;
  title: string;
  hint: string;
  newLabel: string;
  aliasKey: string;
  accountKey: string;
  multiline: boolean;
};

export const purposes: readonly PurposeRecord[] = [
  {
    purpose: "db-password",
    title: "Пароль к СУБД",
    hint: "Нужен, чтобы видеть нагрузку, блокировки и тяжёлые запросы в SQL Server или PostgreSQL.",
    newLabel: "Новый пароль",
    aliasKey: "db_password_alias",
    accountKey: "db_user_alias",
    multiline: false,
  },
  {
    purpose: "cluster-password",
    title: "Пароль администратора кластера 1С",
    hint: "Нужен, чтобы видеть сеансы, рабочие процессы и их нагрузку на сервере 1С. Если в кластере администраторы не заведены, оставьте пустым.",
    newLabel: "Новый пароль",
    aliasKey: "cluster_password_alias",
    accountKey: "cluster_admin_user",
    multiline: false,
  },
  {
    purpose: "infobase-password",
    title: "Пароль администратора информационной базы",
    hint: "Нужен, если в кластере защищены сами базы: без него не прочитать их настройки. Если он такой же, как у кластера, можно не задавать.",
    newLabel: "Новый пароль",
    aliasKey: "infobase_password_alias",
    accountKey: "infobase_admin_user",
    multiline: false,
  },
  {
    purpose: "winrm-password",
    title: "Пароль для удалённого управления Windows",
    hint: "Нужен, только если Кел стоит не на сервере 1С: так оно читает загрузку процессора, памяти, дисков и технологический журнал того сервера. Если Кел установлено на самом сервере 1С, не нужен.",
    newLabel: "Новый пароль",
    aliasKey: "winrm_password_alias",
    accountKey: "winrm_user",
    multiline: false,
  },
  {
    purpose: "ssh-key",
    title: "Ключ SSH к серверу 1С",
    hint: "То же для сервера 1С на Linux. Для сервера на Windows не нужен.",
    newLabel: "Новый ключ",
    aliasKey: "ssh_key_alias",
    accountKey: "ssh_user",
    multiline: true,
  },
];

export const apiKeyPurpose: PurposeRecord = {
  purpose: "api-key",
  title: "Ключ доступа к серверу",
  hint: "Связывает программу с сервером Кела, где работает помощник и хранятся отчёты. Выдаётся при подключении.",
  newLabel: "Новый ключ",
  aliasKey: "",
  accountKey: "",
  multiline: false,
};

export const purposeRecord = (p: Purpose): PurposeRecord =>
  p === "api-key" ? apiKeyPurpose : purposes.find((r) => r.purpose === p)!;

export type SecretRecord = { tenant: string; purpose: string; account: string };

export const makeAlias = ({ tenant, purpose, account }: SecretRecord): string =>
  `com.qel.${tenant}.${purpose}::${account}`;

// An alias belongs to a purpose only with a non-empty tenant and account.
export function parseAlias(alias: unknown, purpose: string): SecretRecord | null {
  if (typeof alias !== "string") return null;
  const cut = alias.indexOf("::");
  if (cut < 0) return null;
  const service = alias.slice(0, cut);
  const account = alias.slice(cut + 2);
  const head = "com.qel.";
  const tail = `.${purpose}`;
  if (!service.startsWith(head) || !service.endsWith(tail)) return null;
  const tenant = service.slice(head.length, service.length - tail.length);
  if (service.length < head.length + tail.length || tenant === "" || account === "") return null;
  return { tenant, purpose, account };
}
