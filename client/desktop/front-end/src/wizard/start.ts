// What one start of auto-detection stores and sends.
import { makeAlias, purposes, type Purpose, type SecretRecord } from "../credentials/purposes";
import type { FormValues } from "./form";

export const tenantId = "default";

type WizardSecret = { purpose: Purpose; secret: keyof FormValues; account: keyof FormValues; lender?: Purpose };

const wizardSecrets: WizardSecret[] = [
  { purpose: "db-password", secret: "dbPassword", account: "dbLogin" },
  { purpose: "cluster-password", secret: "clusterAdminPassword", account: "clusterAdminLogin" },
  { purpose: "infobase-password", secret: "infobaseAdminPassword", account: "infobaseAdminLogin", lender: "cluster-password" },
  { purpose: "winrm-password", secret: "winrmPassword", account: "winrmLogin" },
  { purpose: "ssh-key", secret: "sshPrivateKey", account: "sshLogin" },
];

const aliasKey = (p: Purpose) => purposes.find((r) => r.purpose === p)!.aliasKey;

export type StoreItem = { record: SecretRecord; secret: string; aliasKey: string };
export type StorePlan = { items: StoreItem[]; aliases: Record<string, string> };

// Secrets with both a value and an account; a borrower without its own gets
// the lender's alias. Aliases are known before anything is stored.
export function storePlan(v: FormValues): StorePlan {
  const items: StoreItem[] = [];
  const aliases: Record<string, string> = {};
  for (const s of wizardSecrets) {
    const secret = v[s.secret] as string;
    const account = v[s.account] as string;
    if (secret === "" || account === "") continue;
    const record = { tenant: tenantId, purpose: s.purpose, account };
    items.push({ record, secret, aliasKey: aliasKey(s.purpose) });
    aliases[aliasKey(s.purpose)] = makeAlias(record);
  }
  for (const s of wizardSecrets) {
    if (s.lender && !(aliasKey(s.purpose) in aliases) && aliasKey(s.lender) in aliases) {
      aliases[aliasKey(s.purpose)] = aliases[aliasKey(s.lender)];
    }
  }
  return { items, aliases };
}

// Logins and secrets go as typed; only the address is trimmed.
export function runRequest(v: FormValues): Record<string, unknown> {
  const req: Record<string, unknown> = {
    tenant_id: tenantId,
    cluster_address: v.clusterAddress.trim(),
    cluster_admin: { login: v.clusterAdminLogin, password: v.clusterAdminPassword },
  };
  if (v.infobaseAdminLogin !== "") req.infobase_admin = { login: v.infobaseAdminLogin, password: v.infobaseAdminPassword };
  const os: Record<string, string> = {};
  const osFields: Array<[string, keyof FormValues]> = [
    ["ssh_login", "sshLogin"],
    ["ssh_private_key", "sshPrivateKey"],
    ["winrm_login", "winrmLogin"],
    ["winrm_password", "winrmPassword"],
  ];
  for (const [key, field] of osFields) if (v[field] !== "") os[key] = v[field] as string;
  req.os = os;
  req.db = { login: v.dbLogin, password: v.dbPassword };
  if (v.dumpRoot !== "") req.dump_root = v.dumpRoot;
  req.server_os = v.serverOs;
  return req;
}
