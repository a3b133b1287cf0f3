import { dateTimeText, parseTime } from "../text/dateText";

// Texts of the infobase access status.
type Obj = Record<string, unknown>;

export type Role = "infobase_admin" | "db";
export const roles: Role[] = ["infobase_admin", "db"];
export const roleNames: Record<Role, string> = { infobase_admin: "Администратор 1С", db: "СУБД" };
export const rolePrefixes: Record<Role, string> = { infobase_admin: "1С", db: "СУБД" };
export const roleTargets = { infobase_admin: "infobase_admin", db: "infobase_db" } as const;
export const rolePurposes: Record<Role, string> = { infobase_admin: "infobase-password", db: "db-password" };

export type RoleStatus = {
  own: boolean;
  state: string;
  user: string | null;
  windows_auth: boolean;
  detail: string | null;
  checked_at: string | null;
};
export type BaseStatus = { id: string; name: string; infobase_admin: RoleStatus; db: RoleStatus };
export type Defaults = Record<Role, { user: string | null; password_set: boolean }>;
export type AccessStatus = { infobases: BaseStatus[]; defaults: Defaults };

const str = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

function roleStatus(v: unknown): RoleStatus {
  const o = (typeof v === "object" && v !== null ? v : {}) as Obj;
  return {
    own: o.own === true,
    state: typeof o.state === "string" ? o.state : "",
    user: str(o.user),
    windows_auth: o.windows_auth === true,
    detail: str(o.detail),
    checked_at: str(o.checked_at),
  };
}

export function readStatus(p: Obj): AccessStatus {
  if (!Array.isArray(p.infobases) || typeof p.defaults !== "object" || p.defaults === null) {
    throw new Error("ответ исполнителя о доступе не того вида");
  }
  const d = p.defaults as Obj;
  const def = (v: unknown) => {
    const o = (typeof v === "object" && v !== null ? v : {}) as Obj;
    return { user: str(o.user), password_set: o.password_set === true };
  };
  return {
    infobases: p.infobases.map((b: Obj) => ({
      id: String(b.id ?? ""),
      name: String(b.name ?? b.id ?? ""),
      infobase_admin: roleStatus(b.infobase_admin),
      db: roleStatus(b.db),
    })),
    defaults: { infobase_admin: def(d.infobase_admin), db: def(d.db) },
  };
}

export function fullStateText(role: Role, state: string): string {
  if (state === "ok") return "проверено, вход есть";
  if (state === "no_rights") return role === "infobase_admin" ? "нет прав или неверный пароль" : "нет прав";
  if (state === "login_failed") return "не пускает: неверный логин или пароль";
  if (state === "unverified") return "проверить не удалось";
  return "не проверялось";
}

export function shortStateText(role: Role, s: RoleStatus): string {
  if (s.state === "ok") return s.detail ?? "вход есть";
  if (s.state === "unverified") return "не проверено";
  return fullStateText(role, s.state);
}

// The opened row's state: a check that could not be made says why.
export const roleStateText = (role: Role, s: RoleStatus) =>
  s.state === "unverified" && s.detail ? `${fullStateText(role, s.state)}: ${s.detail}` : fullStateText(role, s.state);

// A check that could not be made stands on the row until the executor's
// status holds a newer record of the role than it had before the check.
export type Unverified = { detail: string; before: string | null };
export const withUnverified = (s: RoleStatus, u: Unverified | undefined): RoleStatus =>
  u && s.checked_at === u.before ? { ...s, state: "unverified", detail: u.detail } : s;

export const isProblem = (s: RoleStatus) => s.state === "no_rights" || s.state === "login_failed";

export const accountText = (s: RoleStatus) =>
  s.windows_auth ? "вход по учётной записи Windows" : s.user === null ? "учётка не задана" : `пользователь ${s.user}`;

export function summaryText(bases: BaseStatus[]): string {
  const problems = bases.filter((b) => isProblem(b.infobase_admin) || isProblem(b.db)).length;
  const own = bases.filter((b) => b.infobase_admin.own || b.db.own).length;
  const parts = [`Баз: ${bases.length}`];
  if (problems > 0) parts.push(`с отказом: ${problems}`);
  if (own > 0) parts.push(`со своей учёткой: ${own}`);
  return `${parts.join(", ")}.`;
}

export function matchName(bases: BaseStatus[], query: string): BaseStatus[] {
  const q = query.trim().toLocaleLowerCase("ru");
  return q === "" ? bases : bases.filter((b) => b.name.toLocaleLowerCase("ru").includes(q));
}

export const checkedAtText = (iso: string | null) => (iso && parseTime(iso) ? `проверено ${dateTimeText(iso)}` : null);
