// The infobase choice of the screens and the rules that tie series keys and
// moments to an infobase.

export type InfobaseChoice = { id: string; name: string; label: string };

type Obj = Record<string, unknown>;
const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");

export const wholeServer: InfobaseChoice = { id: "all", name: "Все базы", label: "Все базы" };

export function infobaseChoice(extra: unknown, forReports = false): InfobaseChoice[] {
  const out = [wholeServer];
  const list = (extra as Obj | null)?.infobases;
  if (!Array.isArray(list)) return out;
  const seen = new Set<string>();
  for (const raw of list) {
    if (typeof raw !== "object" || raw === null) continue;
    const ib = raw as Obj;
    const id = text(ib.id);
    if (id === "" || seen.has(id)) continue;
    if (forReports && ib.in_reports === false) continue;
    seen.add(id);
    const name = text(ib.name) || id;
    const purpose = text(ib.purpose);
    out.push({ id, name, label: purpose ? `${name} (${purpose})` : name });
  }
  return out;
}

// The form an infobase name takes inside series keys.
export function seriesLabel(name: string): string | null {
  const label = name.trim().replace(/[/\\. ]/g, "_");
  return label === "" ? null : label;
}

const dbMetrics = new Set(["active", "blocked", "read_bytes", "write_bytes", "data_bytes", "log_bytes"]);

export function infobaseLabelOfKey(key: string): string | null {
  const p = key.split(".");
  if (p.length === 4 && p[0] === "db" && p[1] === "base" && p[2] !== "" && dbMetrics.has(p[3])) return p[2];
  if (p.length === 3 && p[0] === "eventlog" && p[1] !== "") return p[1];
  if (p.length === 3 && p[0] === "cluster" && p[1] !== "" && p[2] === "sessions") return p[1];
  return null;
}

export function choiceByLabel(label: string | null, choice: readonly InfobaseChoice[]): InfobaseChoice | null {
  if (label === null) return null;
  return choice.find((c) => c.id !== wholeServer.id && seriesLabel(c.name) === label) ?? null;
}

export function choiceById(id: string, choice: readonly InfobaseChoice[]): InfobaseChoice | null {
  const lower = id.toLowerCase();
  return choice.find((c) => c.id.toLowerCase() === lower) ?? null;
}

export const infobaseIdText = (id: string, choice: readonly InfobaseChoice[]) => choiceById(id, choice)?.label ?? id;

function normalServer(raw: string): string {
  let s = raw.trim().toLowerCase();
  if (s.startsWith("np:")) s = s.slice(3).replace(/^\\+/, "");
  else if (s.startsWith("tcp:")) s = s.slice(4);
  const port = s.indexOf(" port=");
  if (port >= 0) s = s.slice(0, port);
  return s.trim();
}

// Infobases whose data lies on another DBMS server than the profile's.
export function offServerInfobases(extra: unknown): string[] {
  const e = (extra ?? {}) as Obj;
  const host = normalServer(text(e.db_host));
  if (host === "" || !Array.isArray(e.infobases)) return [];
  const out: string[] = [];
  for (const raw of e.infobases) {
    if (typeof raw !== "object" || raw === null) continue;
    const ib = raw as Obj;
    const id = text(ib.id);
    const server = text(ib.db_server);
    if (id === "" || server === "") continue;
    if (normalServer(server) !== host) out.push(id);
  }
  return out;
}
