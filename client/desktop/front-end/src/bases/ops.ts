// Executor calls of the infobase access tab.
import { request } from "../ipc/client";
import type { WriteAnswer } from "../credentials/keep";
import { readStatus, type AccessStatus } from "./status";

type Obj = Record<string, unknown>;

async function payloadOf(type: string, payload: Obj = {}): Promise<Obj> {
  const p = (await request(type, payload)).payload;
  return typeof p === "object" && p !== null && !Array.isArray(p) ? (p as Obj) : {};
}

export const accessStatus = async (): Promise<AccessStatus> => readStatus(await payloadOf("qel/access.status"));


async function write(type: string, payload: Obj): Promise<WriteAnswer> {
  const p = await payloadOf(type, payload);
  if (typeof p.updated !== "boolean") throw new Error("ответ исполнителя без признака записи");
  return { updated: p.updated, code: typeof p.code === "string" ? p.code : "", detail: typeof p.detail === "string" ? p.detail : "" };
}

export const setDefaultAccess = (role: string, user: string, alias: string) =>
  write("qel/profile.set_default_access", { role, user, password_alias: alias });
export const setInfobaseAdmin = (id: string, user: string | null, alias: string | null) =>
  write("qel/profile.set_infobase_admin", { infobase_id: id, infobase_admin_user: user, infobase_password_alias: alias });
export const setInfobaseDb = (fields: Obj) => write("qel/profile.set_infobase_db", fields);

export type Drivers = { drivers: string[]; listed: boolean; automatic: string | null; detail: string | null };

export async function odbcDrivers(): Promise<Drivers> {
  const p = await payloadOf("qel/db.odbc_drivers");
  if (!Array.isArray(p.drivers) || typeof p.listed !== "boolean") throw new Error("ответ исполнителя без списка драйверов");
  return {
    drivers: p.drivers.filter((d): d is string => typeof d === "string"),
    listed: p.listed,
    automatic: typeof p.automatic === "string" ? p.automatic : null,
    detail: typeof p.detail === "string" ? p.detail : null,
  };
}
