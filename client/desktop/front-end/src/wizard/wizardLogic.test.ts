import { describe, expect, it } from "vitest";
import { parseAlias } from "../credentials/purposes";
import { clusterAddressError, defaultForm, validateForm, borrowInfobaseAdmin, type FormValues } from "./form";
import { finalKeys, portText, racPathFrom } from "./finalKeys";
import { runRequest, storePlan } from "./start";
import { reportsByPurpose, nameSuggestions, appendChip } from "./details";
import { offered } from "./capabilities";

const form = (over: Partial<FormValues>): FormValues => ({ ...defaultForm, dbLogin: "reader", ...over });

describe("cluster address", () => {
  it.each([
    ["srv-1c", null],
    ["srv-1c:1545", null],
    [" srv-1c:15450 ", null],
    ["", "Укажите адрес кластера."],
    ["srv 1c", "Формат — host или host:port, например srv-1c:1545."],
    ["srv:154500", "Формат — host или host:port, например srv-1c:1545."],
    ["srv/1c", "Формат — host или host:port, например srv-1c:1545."],
    ["HTTP://srv:1545", "Адрес без http(s):// — только host или host:port, например srv-1c:1545."],
  ])("%j", (address, error) => expect(clusterAddressError(address)).toBe(error));

  it("an empty DBMS login blocks the start on its own", () => {
    expect(validateForm(form({ dbLogin: "  " }))).toEqual({ dbLogin: "Укажите логин учётной записи СУБД." });
  });
});

describe("secrets of a start", () => {
  it("the cluster account serves the infobase when it has none", () => {
    const v = borrowInfobaseAdmin(form({ clusterAdminLogin: "adm", clusterAdminPassword: "p1" }));
    const plan = storePlan(v);
    expect(plan.items.map((i) => [i.record.purpose, i.record.account, i.secret])).toEqual([
      ["cluster-password", "adm", "p1"],
      ["infobase-password", "adm", "p1"],
    ]);
    expect(plan.aliases.infobase_password_alias).toBe("com.qel.default.infobase-password::adm");
    expect(runRequest(v).infobase_admin).toEqual({ login: "adm", password: "p1" });
  });

  it("an infobase login without a password takes the cluster password's alias", () => {
    const plan = storePlan(form({ clusterAdminLogin: "adm", clusterAdminPassword: "p1", infobaseAdminLogin: "ib" }));
    expect(plan.items.map((i) => i.record.purpose)).toEqual(["cluster-password"]);
    expect(plan.aliases.infobase_password_alias).toBe("com.qel.default.cluster-password::adm");
  });

  it.each([
    [{ winrmPassword: "w" }],
    [{ winrmLogin: "w" }],
    [{ sshPrivateKey: "KEY" }],
  ])("a secret or login alone is not stored: %j", (over) => {
    expect(storePlan(form(over)).items).toEqual([]);
  });

  it("the run request carries values as typed and only the present OS fields", () => {
    const req = runRequest(form({ clusterAddress: " srv:1545 ", dbLogin: " reader ", dbPassword: " pw ", sshLogin: "qel" }));
    expect(req).toEqual({
      tenant_id: "default",
      cluster_address: "srv:1545",
      cluster_admin: { login: "", password: "" },
      os: { ssh_login: "qel" },
      db: { login: " reader ", password: " pw " },
      server_os: "unknown",
    });
  });
});

describe("aliases", () => {
  it.each([
    ["com.qel.default.ssh-key::root", "ssh-key", { tenant: "default", purpose: "ssh-key", account: "root" }],
    ["com.qel.default.ssh-key::", "ssh-key", null],
    ["com.qel..ssh-key::root", "ssh-key", null],
    ["com.qel.default.winrm-password::root", "ssh-key", null],
    ["org.qel.default.ssh-key::root", "ssh-key", null],
    ["com.qel.ssh-key::root", "ssh-key", null],
    ["com.qel.a.b.ssh-key::x::y", "ssh-key", { tenant: "a.b", purpose: "ssh-key", account: "x::y" }],
  ])("%s as %s", (alias, purpose, parsed) => expect(parseAlias(alias, purpose)).toEqual(parsed));
});

describe("final keys", () => {
  it.each([
    ["C:\\Program Files\\1cv8\\8.3.24\\bin\\ragent.EXE", "C:\\Program Files\\1cv8\\8.3.24\\bin\\rac.exe"],
    ["/opt/1cv8/x86_64/8.3.24/ragent", "/opt/1cv8/x86_64/8.3.24/rac"],
    ["ragent.exe", ""],
  ])("rac path from %s", (platform, rac) => expect(racPathFrom(platform)).toBe(rac));

  it.each([
    [1541, "1541"],
    ["1541", "1541"],
    [0, ""],
    [65536, ""],
    [1541.5, ""],
    ["1541.0", ""],
  ])("port %j", (port, text) => expect(portText(port)).toBe(text));

  it("writes only non-empty keys, with the host for the detected system", () => {
    const keys = finalKeys(
      { dbms: " postgresql ", db_server: "db1", os_type: "windows", cluster_address: "srv-1c:1545", rac_path: " /x/rac ", onec_cluster_port: 65536 },
      { serverOs: "linux", clusterAddress: "other:1545", clusterAdminLogin: "adm", infobaseAdminLogin: "", dbLogin: "reader", sshLogin: "s", winrmLogin: "w", dumpRoot: "" },
    );
    expect(keys).toEqual({
      dbms_kind: "postgresql",
      db_host: "db1",
      db_user_alias: "reader",
      cluster_admin_user: "adm",
      infobase_admin_user: "adm",
      server_os: "windows",
      winrm_host: "srv-1c",
      winrm_user: "w",
      rac_path: "/x/rac",
    });
  });
});

describe("environment details", () => {
  it.each([
    ["Тестовая", false],
    ["копия для разработки", false],
    ["Боевая, не тест", false],
    ["Контест продаж", true],
    ["Боевая", true],
    ["DEMO", true],
    ["demo-test", false],
  ])("reports for %s: %s", (purpose, on) => expect(reportsByPurpose(purpose)).toBe(on));

  it("suggests names from the first named infobase and the cluster host", () => {
    expect(nameSuggestions([{ name: " " }, { name: "УТ" }], "srv-1c:1545")).toEqual(["Боевая УТ", "Тестовая УТ", "УТ на srv-1c"]);
    expect(nameSuggestions([], "srv")).toEqual([]);
  });

  it("appends a chip on a new line", () => {
    expect(appendChip("одно  \n", "два")).toBe("одно\nдва");
    expect(appendChip("  ", "два")).toBe("два");
  });

  it("offers the first three capabilities even when all are present", () => {
    const all = Object.fromEntries(["designer", "ssh_linux", "git_for_metadata", "edt", "rac", "ras", "com_connector", "winrm"].map((id) => [id, "detected"]));
    expect(offered(all).map((c) => c.id)).toEqual(["designer", "ssh_linux", "git_for_metadata"]);
    expect(offered({ designer: "detected", edt: "recommended_but_declined" }).map((c) => c.id)).toEqual(["ssh_linux", "git_for_metadata", "rac"]);
  });
});
