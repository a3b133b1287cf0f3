// What the profile says about each infobase's DBMS access.
type Obj = Record<string, unknown>;

export const cleanText = (v: unknown): string | null => (typeof v === "string" && v.trim() !== "" ? v.trim() : null);

export function cleanPort(v: unknown): number | null {
  const n = typeof v === "string" && /^\d{1,5}$/.test(v.trim()) ? Number(v.trim()) : v;
  return typeof n === "number" && Number.isInteger(n) && n >= 1 && n <= 65535 ? n : null;
}

export const cleanAuth = (v: unknown): "sql" | "windows" | null => (v === "sql" || v === "windows" ? v : null);
export const cleanFlag = (v: unknown): boolean | null => (typeof v === "boolean" ? v : null);

export function isSqlServer(name: unknown): boolean {
  const n = typeof name === "string" ? name.trim().toLowerCase() : "";
  if (n.includes("postgre") || n === "pg") return false;
  return n.includes("mssql") || n.includes("sql server") || n.includes("microsoft");
}

// Keychain purposes of an infobase's own accounts.
export function basePurpose(id: string, role: "db" | "ib"): string | null {
  const clean = id.trim();
  return clean === "" || clean.includes("::") ? null : `base-${clean}-${role}`;
}

export type Connection = {
  dbms: string | null;
  db_server: string | null;
  db_port: number | null;
  db_name: string | null;
  odbc_driver: string | null;
  db_auth_mode: "sql" | "windows" | null;
  db_trust_server_certificate: boolean | null;
  db_manual?: boolean | null;
};

export type BaseAccess = {
  id: string;
  dbUser: string | null;
  passwordOnly: boolean;
  userOnly: boolean;
  trust: boolean | null;
  sqlServer: boolean;
  ownAdmin: string | null;
  adminPasswordMissing: boolean;
  dbName: string | null;
  stored: Connection;
};

export type AccessContext = { tenantId: string; bases: BaseAccess[]; profile: Omit<Connection, "db_name" | "db_manual"> };

function sharedServer(entries: Obj[]): string | null {
  const servers = entries.map((e) => cleanText(e.db_server)).filter((s): s is string => s !== null);
  if (servers.length === 0) return null;
  return servers.every((s) => s.toLowerCase() === servers[0].toLowerCase()) ? servers[0] : null;
}

export function profileDbHost(extra: Obj, entries: Obj[]): string | null {
  const host = cleanText(extra.db_host);
  if (host) return host;
  const pair = cleanText(extra.db_user_alias) !== null && cleanText(extra.db_password_alias) !== null;
  return pair || extra.db_auth_mode === "windows" ? sharedServer(entries) : null;
}

export function buildContext(tenantId: string, extra: Obj, adminMissing: (id: string, admin: string) => boolean): AccessContext {
  const entries = (Array.isArray(extra.infobases) ? extra.infobases : []).filter(
    (e): e is Obj => typeof e === "object" && e !== null && cleanText((e as Obj).id) !== null,
  );
  const bases = entries.map((e): BaseAccess => {
    const id = cleanText(e.id)!;
    const user = cleanText(e.db_user_alias);
    const pass = cleanText(e.db_password_alias);
    const admin = cleanText(e.infobase_admin_user) && cleanText(e.infobase_password_alias) ? cleanText(e.infobase_admin_user) : null;
    return {
      id,
      dbUser: user,
      passwordOnly: pass !== null && user === null,
      userOnly: user !== null && pass === null,
      trust: cleanFlag(e.db_trust_server_certificate),
      sqlServer: isSqlServer(cleanText(e.dbms) ?? extra.dbms_kind),
      ownAdmin: admin,
      adminPasswordMissing: admin ? adminMissing(id, admin) : false,
      dbName: cleanText(e.db_name),
      stored: {
        dbms: cleanText(e.dbms),
        db_server: cleanText(e.db_server),
        db_port: cleanPort(e.db_port),
        db_name: cleanText(e.db_name),
        odbc_driver: cleanText(e.odbc_driver),
        db_auth_mode: cleanAuth(e.db_auth_mode),
        db_trust_server_certificate: cleanFlag(e.db_trust_server_certificate),
        db_manual: cleanFlag(e.db_manual),
      },
    };
  });
  return {
    tenantId,
    bases,
    profile: {
      dbms: cleanText(extra.dbms_kind),
      db_server: profileDbHost(extra, entries),
      db_auth_mode: cleanAuth(extra.db_auth_mode),
      db_port: cleanPort(extra.db_port),
      odbc_driver: cleanText(extra.odbc_driver),
      db_trust_server_certificate: cleanFlag(extra.db_trust_server_certificate),
    },
  };
}

// 1 to 128 characters and no control characters; DBMS users also refuse ; { } =
const controls = /[\u0000-\u001f\u007f-\u009f]/;
export const adminUserOk = (user: string) => user.length >= 1 && user.length <= 128 && !controls.test(user);
export const dbUserOk = (user: string) => adminUserOk(user) && !/[;{}=]/.test(user);
