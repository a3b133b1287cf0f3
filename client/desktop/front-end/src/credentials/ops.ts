// Executor calls that read and write credentials and their profile entries.
import { request } from "../ipc/client";
import { invoke } from "../ipc/shell";
import type { SecretRecord } from "./purposes";

type Obj = Record<string, unknown>;

async function payloadOf(type: string, payload: Obj = {}): Promise<Obj> {
  const reply = await request(type, payload);
  const p = reply.payload;
  return typeof p === "object" && p !== null && !Array.isArray(p) ? (p as Obj) : {};
}

const recordPayload = (r: SecretRecord) => ({ tenant_id: r.tenant, purpose: r.purpose, account: r.account });

export async function keychainStore(r: SecretRecord, secret: string): Promise<string> {
  const p = await payloadOf("qel/keychain.store", { ...recordPayload(r), secret });
  return typeof p.alias === "string" ? p.alias : "";
}

export async function keychainHas(r: SecretRecord): Promise<boolean> {
  return (await payloadOf("qel/keychain.has", recordPayload(r))).present === true;
}

export async function keychainDelete(r: SecretRecord): Promise<void> {
  await payloadOf("qel/keychain.delete", recordPayload(r));
}

export type CheckTarget = "cluster" | "infobase_admin" | "infobase_db";
export type Verdict = { verdict: "ok" | "rejected" | "unverified"; detail: string };

export async function accessCheck(target: CheckTarget, fields: Obj = {}): Promise<Verdict> {
  const p = await payloadOf("qel/access.check", { target, ...fields });
  const verdict = p.verdict === "ok" || p.verdict === "rejected" ? p.verdict : "unverified";
  return { verdict, detail: typeof p.detail === "string" ? p.detail : "" };
}

export async function collectorRestart(): Promise<string> {
  const p = await payloadOf("qel/collector.restart");
  return typeof p.outcome === "string" ? p.outcome : "";
}

export const setSecretAlias = (key: string, alias: string) => invoke<unknown>("profile_set_secret_alias", { key, alias });
export const setClusterAdminUser = (user: string) => invoke<unknown>("profile_set_cluster_admin_user", { user });
export const profileSet = (patch: Obj) => invoke<unknown>("profile_set", { patch });
export const profileCommit = () => invoke<unknown>("profile_commit");

// A store whose answer confirms the record and names its alias.
export async function keychainStoreConfirmed(r: SecretRecord, secret: string): Promise<string> {
  const p = await payloadOf("qel/keychain.store", { ...recordPayload(r), secret });
  if (p.stored !== true || typeof p.alias !== "string" || p.alias.trim() === "") {
    throw new Error("хранилище не подтвердило запись пароля");
  }
  return p.alias;
}
