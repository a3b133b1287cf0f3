// Rows of the access tab: which secrets, their state, and how a save is planned.
import { apiKeyPurpose, parseAlias, purposeRecord, type PurposeRecord, type SecretRecord } from "../credentials/purposes";

type Obj = Record<string, unknown>;

export type RowStatus = "asking" | "set" | "unset" | "unlinked" | "failed";

export const statusTexts: Record<RowStatus, string> = {
  asking: "проверяю…",
  set: "задан",
  unset: "не задан",
  unlinked: "задан, но программа о нём не знает",
  failed: "не смог проверить",
};

export const accessRows: PurposeRecord[] = [
  purposeRecord("cluster-password"),
  purposeRecord("winrm-password"),
  purposeRecord("ssh-key"),
  apiKeyPurpose,
];

export type Profile = { state: "loading" | "failed" } | { state: "ready"; tenant: string; extra: Obj };

const text = (v: unknown) => (typeof v === "string" ? v : "");
const localHosts = ["localhost", "127.0.0.1", "::1", "[::1]", "."];

// Rows the installation has no use for go under "Ещё".
export function rowNeeded(row: PurposeRecord, profile: Profile): boolean {
  if (profile.state !== "ready") return true;
  if (row.purpose === "ssh-key") return text(profile.extra.server_os) !== "windows";
  if (row.purpose === "winrm-password") return !localHosts.includes(text(profile.extra.winrm_host).trim().toLowerCase());
  return true;
}

export type StatusQuestion = { record: SecretRecord; linked: boolean } | { status: RowStatus };

// What to ask the store about a row, or its status without asking.
export function statusQuestion(row: PurposeRecord, tenant: string, extra: Obj): StatusQuestion {
  const alias = extra[row.aliasKey];
  if (alias === undefined || alias === null || alias === "") {
    const account = text(extra[row.accountKey]);
    if (tenant === "" || account === "") return { status: "unset" };
    return { record: { tenant, purpose: row.purpose, account }, linked: false };
  }
  const parsed = parseAlias(alias, row.purpose);
  return parsed ? { record: parsed, linked: true } : { status: "failed" };
}

export const answeredStatus = (linked: boolean, present: boolean): RowStatus =>
  present ? (linked ? "set" : "unlinked") : "unset";

export type SavePlan =
  | { kind: "api-key" }
  | { kind: "blocked"; message: string }
  | { kind: "store"; record: SecretRecord; previous: SecretRecord | null };

const noTenant = "Профиль среды не прочитан — записать доступ некуда. Откройте настройки заново.";

export function savePlan(row: PurposeRecord, profile: Profile): SavePlan {
  if (row.purpose === "api-key") return { kind: "api-key" };
  const tenant = profile.state === "ready" ? profile.tenant : "";
  const extra = profile.state === "ready" ? profile.extra : {};
  const clusterUser = text(extra.cluster_admin_user);
  if (row.purpose === "cluster-password" && clusterUser === "") {
    return {
      kind: "blocked",
      message: tenant === "" ? noTenant : "Сначала впишите и сохраните «Логин администратора кластера 1С» — пароль хранится под ним.",
    };
  }
  const current = parseAlias(extra[row.aliasKey], row.purpose);
  if (current) {
    const account = row.purpose === "cluster-password" ? clusterUser : current.account;
    return { kind: "store", record: { ...current, account }, previous: current };
  }
  if (tenant === "") return { kind: "blocked", message: noTenant };
  const account = text(extra[row.accountKey]);
  if (account === "") {
    return { kind: "blocked", message: "В профиле среды нет учётной записи этого доступа — непонятно, под каким именем его хранить." };
  }
  return { kind: "store", record: { tenant, purpose: row.purpose, account }, previous: null };
}
