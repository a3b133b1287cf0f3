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

// "‹lead› — N ожидает/ожидают."; while the list is coming, or when none
// could be read, no count stands for it.
export const waitingLine = (lead: string, list: { proposals: readonly unknown[]; loading: boolean; known: boolean }) => {
  if (list.loading) return `${lead} — загружаю…`;
  if (!list.known) return `${lead} — список не загрузился.`;
  const n = list.proposals.length;
  return `${lead} — ${n} ${plural(n, waitWords)}.`;
};

export const largeDeletionRefused =
  "Правка удаляет большую часть страницы. Нажмите «Принять» ещё раз и подтвердите удаление.";
