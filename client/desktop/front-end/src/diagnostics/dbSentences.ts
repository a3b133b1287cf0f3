// Sentences about one infobase's share of the DBMS's work, disk and size.
import { pointsOf, type SeriesRecord } from "../charts/series";
import { plural } from "../text/plural";

export type Loaded = (key: string) => SeriesRecord | null;

// The sum of the values of the last hour before the series' last point.
export function hourSum(s: SeriesRecord | null): number | null {
  if (!s) return null;
  const points = pointsOf(s);
  if (points.length === 0) return null;
  const last = points[points.length - 1].ts;
  return points.filter((p) => p.ts > last - 3600).reduce((sum, p) => sum + p.value, 0);
}

const minutes = ["минуту", "минуты", "минут"] as const;
const days = ["день", "дня", "дней"] as const;

function lockNote(blocked: SeriesRecord | null): string {
  if (!blocked) return "";
  const points = pointsOf(blocked);
  if (points.length === 0) return "";
  const last = points[points.length - 1].ts;
  const waiting = points.filter((p) => p.ts > last - 3600 && p.value > 0).length;
  const m = Math.min(60, Math.round((waiting * Math.max(1, blocked.step_s)) / 60));
  return m > 0 ? `, ждала блокировок ${m} ${plural(m, minutes)} из 60` : "";
}

export function sizeText(mb: number): string {
  if (Math.abs(mb) < 1024) return `${Math.round(mb)} МБ`;
  const gb = mb / 1024;
  return Math.abs(gb) < 10 ? `${String(Number(gb.toFixed(1))).replace(".", ",")} ГБ` : `${Math.round(gb)} ГБ`;
}

// The collector stores a base's data and log sizes already in megabytes.
function sizeSentences(label: string, data: SeriesRecord | null, log: SeriesRecord | null): { size: string | null; log: string | null } {
  const dataPoints = data ? pointsOf(data) : [];
  const logPoints = log ? pointsOf(log) : [];
  let size: string | null = null;
  if (dataPoints.length > 0) {
    const first = dataPoints[0];
    const last = dataPoints[dataPoints.length - 1];
    size = `${label} занимает ${sizeText(last.value)}`;
    const covered = Math.min(30, Math.floor((last.ts - first.ts) / 86_400));
    const change = last.value - first.value;
    if (covered >= 1 && Math.abs(change) >= 0.5)
      size += `, за ${covered} ${plural(covered, days)} ${change >= 0 ? "+" : "−"}${sizeText(Math.abs(change))}`;
    size += ".";
  }
  const dataLast = dataPoints.at(-1)?.value;
  const logLast = logPoints.at(-1)?.value;
  const logText =
    dataLast !== undefined && logLast !== undefined && logLast > dataLast
      ? `журнал транзакций базы «${label}» — ${sizeText(logLast)}, больше самой базы.`
      : null;
  return { size, log: logText };
}

const share = (part: number, whole: number) => Math.round((part / whole) * 100);

function diskSentence(L: string, loaded: Loaded): string {
  const serverRead = hourSum(loaded("db.io.read_bytes"));
  const serverWrite = hourSum(loaded("db.io.write_bytes"));
  const baseRead = hourSum(loaded(`db.base.${L}.read_bytes`));
  const baseWrite = hourSum(loaded(`db.base.${L}.write_bytes`));
  const parts: string[] = [];
  let read = false;
  if (serverRead !== null && serverRead > 0 && baseRead !== null) {
    const p = share(baseRead, serverRead);
    if (p >= 5) {
      parts.push(`база читает ${p} % того, что читает СУБД, за час.`);
      read = true;
    }
  }
  if (serverWrite !== null && serverWrite > 0 && baseWrite !== null) {
    const p = share(baseWrite, serverWrite);
    if (p >= 50) parts.push(`${read ? "Пишет" : "база пишет"} ${p} % того, что пишет СУБД, за час.`);
  }
  return parts.join(" ");
}

// The keys of one infobase's own series and of the server's, by how far back they are read.
export const dbHourKeys = (L: string) => ["db.sessions", `db.base.${L}.active`, `db.base.${L}.blocked`, "db.io.read_bytes", "db.io.write_bytes", `db.base.${L}.read_bytes`, `db.base.${L}.write_bytes`];
export const dbMonthKeys = (L: string) => [`db.base.${L}.data_bytes`, `db.base.${L}.log_bytes`];

export function infobaseDbSentences(label: string, L: string, offServer: boolean, listed: ReadonlySet<string>, loaded: Loaded): string[] {
  if (!listed.has("db.sessions")) return [];
  const own = [...dbHourKeys(L).slice(1, 3), ...dbHourKeys(L).slice(5), ...dbMonthKeys(L)].some((k) => listed.has(k));
  if (!own) return offServer ? [`По базе «${label}»: данные — на другом сервере СУБД.`] : [];
  const sessions = hourSum(loaded("db.sessions"));
  const active = hourSum(loaded(`db.base.${L}.active`));
  let line = `По базе «${label}»: `;
  if (sessions === null || active === null) line += "нет данных за период.";
  else if (sessions <= 0) line += "работы СУБД за час не было.";
  else line += `${share(active, sessions)} % работы СУБД за час${lockNote(loaded(`db.base.${L}.blocked`))}.`;
  const out = [line];
  const disk = diskSentence(L, loaded);
  if (disk) out.push(disk);
  const sizes = sizeSentences(label, loaded(`db.base.${L}.data_bytes`), loaded(`db.base.${L}.log_bytes`));
  if (sizes.size) out.push(sizes.size);
  if (sizes.log) out.push(sizes.log);
  return out;
}

export type BreakdownRow = { name: string; L: string };

export function breakdownLines(rows: readonly BreakdownRow[], loaded: Loaded): string[] {
  if (!loaded("db.sessions") || rows.length === 0) return [];
  const sessions = hourSum(loaded("db.sessions"));
  const out: string[] = [];
  if (sessions === null) out.push("нет данных за час.");
  else if (sessions <= 0) out.push("работы СУБД за час не было.");
  else {
    const sums = rows.map((r) => ({ r, sum: hourSum(loaded(`db.base.${r.L}.active`)) }));
    const withData = sums.filter((s) => s.sum !== null).sort((a, b) => b.sum! - a.sum!);
    for (const s of withData)
      out.push(`${s.r.name} — ${share(s.sum!, sessions)} % работы СУБД за час${lockNote(loaded(`db.base.${s.r.L}.blocked`))}.`);
    for (const s of sums.filter((s) => s.sum === null)) out.push(`${s.r.name} — нет данных за час.`);
    const rest = Math.max(0, share(sessions - withData.reduce((t, s) => t + s.sum!, 0), sessions));
    out.push(`прочие — ${rest} %.`);
  }
  for (const [server, metric, verb, threshold] of [
    ["db.io.read_bytes", "read_bytes", "читает", 5],
    ["db.io.write_bytes", "write_bytes", "пишет", 50],
  ] as const) {
    const total = hourSum(loaded(server));
    if (total === null || total <= 0) continue;
    const sums = rows.map((r) => ({ r, sum: hourSum(loaded(`db.base.${r.L}.${metric}`)) ?? 0 }));
    const top = [...sums].sort((a, b) => b.sum - a.sum)[0];
    const p = share(top.sum, total);
    if (p < threshold) continue;
    const rest = Math.max(0, share(total - sums.reduce((t, s) => t + s.sum, 0), total));
    out.push(`диск в основном ${verb} база ${top.r.name} (${p} %), прочие — ${rest} %.`);
  }
  const sizes = rows.map((r) => sizeSentences(r.name, loaded(`db.base.${r.L}.data_bytes`), loaded(`db.base.${r.L}.log_bytes`)));
  out.push(...sizes.flatMap((s) => (s.size ? [s.size] : [])), ...sizes.flatMap((s) => (s.log ? [s.log] : [])));
  return out;
}

const sessionsWord = ["сеанс", "сеанса", "сеансов"] as const;

export function sessionsSentence(label: string, series: SeriesRecord | null): string {
  const points = series ? pointsOf(series) : [];
  if (points.length === 0) return `По базе «${label}»: нет данных за период.`;
  const n = Math.round(points[points.length - 1].value);
  return `По базе «${label}»: ${n} ${plural(n, sessionsWord)}.`;
}
