// The technological-log index status and the texts made from it.
import { plural } from "../text/plural";
import { sizeFromBytes } from "../text/number";

type Obj = Record<string, unknown>;

export type Compaction = { state: string; reason: string | null; freed_bytes: number | null; at: number | null };
export type HeavyWindow = { mode: "hours" | "always" | "never"; start: string | null; end: string | null };
export type IndexStatus = {
  ok: boolean;
  path: string | null;
  file_bytes: number | null;
  used_bytes: number | null;
  depth_days: number | null;
  max_bytes: number | null;
  volume_free_bytes: number | null;
  volume_total_bytes: number | null;
  techlog_history_depth_days: number | null;
  detail: string | null;
  heavy_window: HeavyWindow | null;
  compaction: Compaction | null;
};

const numbers = [
  "used_bytes",
  "oldest_hour",
  "depth_days",
  "max_bytes",
  "measured_at",
  "volume_free_bytes",
  "volume_total_bytes",
  "techlog_history_depth_days",
  "cleared_at",
] as const;
const compactionStates = ["requested", "running", "postponed", "done", "nothing", "failed"];
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const textOrNull = (v: unknown) => v === null || typeof v === "string";
const numOrNull = (v: unknown) => v === null || isNum(v);
const clock = (v: unknown) => typeof v === "string" && /^\d\d:\d\d$/.test(v);

function heavyOk(v: unknown): v is HeavyWindow {
  if (typeof v !== "object" || v === null) return false;
  const w = v as Obj;
  if (w.mode === "hours") return clock(w.start) && clock(w.end);
  return (w.mode === "always" || w.mode === "never") && w.start === null && w.end === null;
}

function compactionOk(v: unknown): v is Compaction {
  if (typeof v !== "object" || v === null) return false;
  const c = v as Obj;
  return compactionStates.includes(c.state as string) && textOrNull(c.reason) && numOrNull(c.freed_bytes) && numOrNull(c.at);
}

export const malformedStatus = "ответ исполнителя о хранилище индекса не того вида";

export function readIndexStatus(p: Obj): IndexStatus {
  const common = textOrNull(p.code) && textOrNull(p.detail);
  const good =
    p.ok === true &&
    common &&
    typeof p.path === "string" &&
    isNum(p.file_bytes) &&
    numbers.every((k) => numOrNull(p[k])) &&
    heavyOk(p.heavy_window) &&
    (p.compaction === null || compactionOk(p.compaction));
  const bad =
    p.ok === false && common && p.path === null && p.heavy_window === null && p.compaction === null && [...numbers, "file_bytes"].every((k) => p[k] === null);
  if (!good && !bad) throw new Error(malformedStatus);
  const num = (k: string) => (isNum(p[k]) ? (p[k] as number) : null);
  return {
    ok: p.ok === true,
    path: typeof p.path === "string" ? p.path : null,
    file_bytes: num("file_bytes"),
    used_bytes: num("used_bytes"),
    depth_days: num("depth_days"),
    max_bytes: num("max_bytes"),
    volume_free_bytes: num("volume_free_bytes"),
    volume_total_bytes: num("volume_total_bytes"),
    techlog_history_depth_days: num("techlog_history_depth_days"),
    detail: typeof p.detail === "string" ? p.detail : null,
    heavy_window: good ? (p.heavy_window as HeavyWindow) : null,
    compaction: good ? ((p.compaction as Compaction | null) ?? null) : null,
  };
}

const noData = "данных пока нет";
const size = (v: number | null) => (v === null ? noData : sizeFromBytes(v));
const days = (n: number) => plural(n, ["день", "дня", "дней"]);

export function depthText(depth: number | null): string {
  if (depth === null) return noData;
  if (depth < 1) return "меньше дня";
  const whole = Math.floor(depth);
  return `${whole} ${days(whole)}`;
}

export function statusLines(s: IndexStatus): string[] {
  const free = s.volume_free_bytes !== null && s.volume_total_bytes !== null ? `${size(s.volume_free_bytes)} из ${size(s.volume_total_bytes)}` : noData;
  return [
    `Размер индекса: ${size(s.file_bytes)}`,
    `Предел размера: ${size(s.max_bytes)}`,
    `История в индексе: ${depthText(s.depth_days)}`,
    `Свободно на диске: ${free}`,
  ];
}

export function limitWarning(s: IndexStatus): string | null {
  const { depth_days: depth, techlog_history_depth_days: want, used_bytes: used, max_bytes: max } = s;
  if (depth === null || want === null || used === null || max === null) return null;
  if (!(depth < want - 1 && used >= 0.9 * max)) return null;
  const whole = Math.floor(depth);
  return `История техжурнала — ${whole} ${days(whole)} из ${want}, упёрлись в предел ${sizeFromBytes(max)}.`;
}

export function slackNote(s: IndexStatus): string | null {
  if (s.file_bytes === null || s.used_bytes === null) return null;
  const slack = s.file_bytes - s.used_bytes;
  return slack >= 104_857_600 ? `Лишнего места в файле индекса: ${sizeFromBytes(slack)}. Его можно вернуть диску сжатием.` : null;
}

export function heavyText(w: HeavyWindow | null): string | null {
  if (!w) return null;
  if (w.mode === "always") return "Тяжёлая работа с журналами — в любое время суток.";
  if (w.mode === "never") return "Тяжёлая работа с журналами выключена: программа дописывает только свежие записи и не сжимает хранилище.";
  return `Тяжёлая работа с журналами (первое заполнение индекса, догон после простоя, сжатие) — с ${w.start} до ${w.end} по часам сервера. В остальное время программа дописывает только свежие записи, чтобы не мешать 1С.`;
}

export function compactionLine(c: Compaction | null): { text: string; problem: boolean } | null {
  if (!c) return null;
  const ok = (text: string) => ({ text, problem: false });
  switch (c.state) {
    case "requested":
      return ok("Сжатие запрошено. Оно начнётся в ближайший круг, когда сервер 1С будет спокоен.");
    case "running":
      return ok("Идёт сжатие индекса. Это может занять несколько минут; при нагрузке на сервер программа сделает паузу.");
    case "postponed":
      if (c.reason === "cluster_busy" || c.reason === "busy") return ok("Сжатие отложено: сервер 1С сейчас занят. Программа повторит попытку в следующий круг.");
      if (c.reason === "no_time") return ok("Сжатие отложено: не хватило времени круга. Программа повторит попытку в следующий круг.");
      if (c.reason === "paused")
        return ok("Сжатие отложено: прошлая попытка недавно не удалась или была остановлена. Программа повторит попытку позже.");
      return ok("Сжатие ещё не началось. Программа повторит попытку в следующий круг.");
    case "done":
      return ok(c.freed_bytes === null ? "Готово: индекс сжат." : `Готово: освобождено ${sizeFromBytes(c.freed_bytes)}.`);
    case "nothing":
      return ok("Сжимать нечего: заметного лишнего места в файле нет.");
    default: {
      const text =
        c.reason === "no_room"
          ? "Сжатие не выполнено: на диске не хватает места под копию файла. Освободите место и нажмите кнопку ещё раз."
          : c.reason === "expired"
            ? "Просьба о сжатии устарела и снята: сервер 1С слишком долго был занят. Нажмите кнопку ещё раз."
            : "Сжать индекс не удалось. Подробности — в журнале программы.";
      return { text, problem: true };
    }
  }
}

export const compactionPending = (s: IndexStatus | null) => ["requested", "running", "postponed"].includes(s?.compaction?.state ?? "");

export function refreshText(a: { updated: boolean; detail: string | null; count: number; with_journal: number }): { text: string; ok: boolean } {
  const d = a.detail ? ` ${a.detail}` : "";
  if (!a.updated) return { text: `Не получилось собрать список баз: ${a.detail || "причина неизвестна"}.`, ok: false };
  if (a.count === 0) return { text: `Готово. В кластере нет ни одной базы — читать нечего.${d}`, ok: true };
  if (a.with_journal < a.count) {
    return {
      text: `Готово. Баз в списке: ${a.count}, журнал регистрации нашёлся у ${a.with_journal}. По остальным история собираться не будет — у них на сервере не нашлось каталога журнала.${d}`,
      ok: false,
    };
  }
  return { text: `Готово. Баз в списке: ${a.count}. История начнёт собираться в течение часа.${d}`, ok: true };
}
