// Labels and texts of the knowledge-base screen.
import type { PluralForms } from "../text/plural";
import { plural } from "../text/plural";

const kinds: Record<string, string> = { create: "создание страницы", update: "обновление страницы" };
const statuses: Record<string, string> = { pending: "ожидает", applied: "применено", rejected: "отклонено", expired: "истекло" };
const levels: Record<string, string> = { low: "низкая", medium: "средняя", high: "высокая" };

export const kindLabel = (kind: string) => kinds[kind] ?? kind;
export const statusLabel = (status: string) => statuses[status] ?? status;
export const levelLabel = (level: string) => levels[level] ?? level;

const waitWords: PluralForms = ["ожидает", "ожидают", "ожидают"];

// "‹lead› — N ожидает/ожидают."
export const waitingLine = (lead: string, n: number) => `${lead} — ${n} ${plural(n, waitWords)}.`;

export const largeDeletionRefused =
  "Правка удаляет большую часть страницы. Нажмите «Принять» ещё раз и подтвердите удаление.";
