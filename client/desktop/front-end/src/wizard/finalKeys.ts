// The profile keys written at the end of the wizard.
import type { Answers } from "./form";

type Obj = Record<string, unknown>;

const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");

export function racPathFrom(platformPath: string): string {
  const cut = Math.max(platformPath.lastIndexOf("\\"), platformPath.lastIndexOf("/"));
  if (cut < 0) return "";
  const dir = platformPath.slice(0, cut + 1);
  return dir + (/\.exe$/i.test(platformPath) ? "rac.exe" : "rac");
}

export function portText(v: unknown): string {
  const n = typeof v === "string" && /^\d+$/.test(v.trim()) ? Number(v.trim()) : v;
  return typeof n === "number" && Number.isInteger(n) && n >= 1 && n <= 65535 ? String(n) : "";
}

// The host part of an address: the text before the last colon.
export function hostOf(address: string): string {
  const cut = address.lastIndexOf(":");
  return cut < 0 ? address : address.slice(0, cut);
}

export function finalKeys(collected: Obj, a: Answers): Record<string, string> {
  const serverOs = text(collected.os_type) || (a.serverOs !== "unknown" ? a.serverOs : "");
  const host = hostOf(text(collected.cluster_address) || a.clusterAddress);
  const keys: Record<string, string> = {
    dbms_kind: text(collected.dbms),
    db_host: text(collected.db_server),
    db_name: text(collected.db_name),
    db_user_alias: a.dbLogin,
    cluster_admin_user: a.clusterAdminLogin,
    infobase_admin_user: a.infobaseAdminLogin || a.clusterAdminLogin,
    onec_cluster_host: text(collected.onec_cluster_host),
    onec_cluster_port: portText(collected.onec_cluster_port),
    server_os: serverOs,
    rac_path: racPathFrom(text(collected.platform_path)) || text(collected.rac_path),
    dump_root: a.dumpRoot,
  };
  if (serverOs === "windows") Object.assign(keys, { winrm_host: host, winrm_user: a.winrmLogin });
  if (serverOs === "linux") Object.assign(keys, { ssh_host: host, ssh_user: a.sshLogin });
  return Object.fromEntries(Object.entries(keys).filter(([, v]) => v !== ""));
}
