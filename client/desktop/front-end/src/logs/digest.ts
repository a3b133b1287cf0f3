export type DigestRecord = { timestamp: string; level: string; source: string; target: string; message: string };
export type DigestGroup = {
  level: string;
  source: string;
  target: string;
  message: string;
  count: number;
  first_at: string;
  last_at: string;
  recent_records: DigestRecord[];
};
export type Digest = { groups: DigestGroup[]; omitted_records: number; support_text: string };

export const levelLabel = (level: string) => (level === "ERROR" ? "Ошибка" : "Предупреждение");
export const sourceLabel = (source: string) => (source === "window" ? "Окно" : "Сборщик");

// Errors first; within each kind the latest last_at first.
export function orderGroups(groups: DigestGroup[]): DigestGroup[] {
  const rank = (g: DigestGroup) => (g.level === "ERROR" ? 0 : 1);
  const time = (g: DigestGroup) => Date.parse(g.last_at) || 0;
  return [...groups].sort((a, b) => rank(a) - rank(b) || time(b) - time(a));
}
