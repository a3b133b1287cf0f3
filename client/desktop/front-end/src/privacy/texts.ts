// Labels and time texts of the server-view panel and the contributions history.
import { plural } from "../text/plural";
import type { Contribution } from "./ops";

const categories: Record<string, string> = {
  user: "пользователь",
  counterparty: "контрагент",
  email: "почта",
  phone: "телефон",
  inn: "ИНН",
  snils: "СНИЛС",
  passport: "паспорт",
  ws: "рабочая станция",
  os_user: "вход в Windows",
  host: "сервер",
  ip: "IP-адрес",
  path: "путь",
  sess: "сессия 1С",
  job: "задание",
  args: "аргументы запуска",
};
export const categoryLabel = (c: string) => categories[c] ?? "";

const types: Record<string, string> = {
  user_message: "сообщение пользователя",
  tool_call: "вызов инструмента",
  tool_result_remote: "результат инструмента",
  assistant_message: "ответ ассистента",
  assistant_chunk: "часть ответа",
  error: "ошибка сервера",
};
export const typeLabel = (t: string) => types[t] ?? t;
export const directionLabel = (d: string) => (d === "outbound" ? "→ серверу" : d === "inbound" ? "← от сервера" : d);

const two = (n: number) => String(n).padStart(2, "0");
const hms = (d: Date) => `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
const dmy = (d: Date) => `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}`;

export function pseudonymTime(iso: string, now = new Date()): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  return dmy(d) === dmy(now) ? hms(d) : `${dmy(d)} ${hms(d)}`;
}

export function eventTime(iso: string): string {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : hms(d);
}

export function receivedDate(iso: string): string {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : dmy(d);
}

const pseudonymWords = ["псевдоним", "псевдонима", "псевдонимов"] as const;
export const resetQuestion = (total: number) =>
  `Это удалит из словаря ${total} ${plural(total, pseudonymWords)}. Старые сессии в истории будут показывать псевдонимы вместо имён. Продолжить?`;

type StatusInfo = { label: string; tone: "neutral" | "success" | "danger"; counted: "waiting" | "accepted" | "rejected" | "withdrawn"; retractable: boolean };
export const statuses: Record<string, StatusInfo> = {
  pending: { label: "ждёт проверки", tone: "neutral", counted: "waiting", retractable: true },
  under_review: { label: "на проверке", tone: "neutral", counted: "waiting", retractable: true },
  accepted: { label: "принята", tone: "success", counted: "accepted", retractable: true },
  accepted_with_edits: { label: "принята с правками", tone: "success", counted: "accepted", retractable: true },
  merged: { label: "в общей базе", tone: "success", counted: "accepted", retractable: false },
  superseded: { label: "заменена новой версией", tone: "neutral", counted: "accepted", retractable: false },
  rejected: { label: "отклонена", tone: "danger", counted: "rejected", retractable: false },
  retracted: { label: "отозвана", tone: "neutral", counted: "withdrawn", retractable: false },
};

export const contributionTitle = (c: Contribution) => (c.related_skill_id ? c.related_skill_id : "Дополнение к статье базы знаний");

const deadlineOf = (c: Contribution, now: number) => {
  if (!c.retraction_until_at) return null;
  const t = Date.parse(c.retraction_until_at);
  return Number.isNaN(t) ? NaN : t - now;
};

export function mayRetract(c: Contribution, now = Date.now()): boolean {
  const left = deadlineOf(c, now);
  return left !== null && !Number.isNaN(left) && left >= 0 && statuses[c.status]?.retractable === true;
}

const dayWords = ["день", "дня", "дней"] as const;

export function deadlineText(c: Contribution, now = Date.now()): string {
  const left = deadlineOf(c, now);
  if (left === null) return c.status === "retracted" ? "отзыв уже выполнен" : "отозвать уже нельзя";
  if (Number.isNaN(left) || left <= 0) return "отозвать уже нельзя";
  const days = Math.ceil(left / 86_400_000);
  return `отозвать можно ещё ${days} ${plural(days, dayWords)}`;
}

const words = {
  waiting: ["ждёт проверки", "ждут проверки", "ждут проверки"],
  accepted: ["принята", "приняты", "принято"],
  rejected: ["отклонена", "отклонены", "отклонено"],
  withdrawn: ["отозвана", "отозваны", "отозвано"],
} as const;

export function summaryText(list: readonly Contribution[]): string {
  if (list.length === 0) return "Всего: 0";
  const n = { waiting: 0, accepted: 0, rejected: 0, withdrawn: 0 };
  for (const c of list) {
    const s = statuses[c.status];
    if (s) n[s.counted]++;
  }
  const part = (k: keyof typeof n) => `${n[k]} ${plural(n[k], words[k])}`;
  return `Всего: ${list.length} (${part("waiting")}, ${part("accepted")}, ${part("rejected")}, ${part("withdrawn")})`;
}
