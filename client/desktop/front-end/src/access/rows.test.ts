import { describe, expect, it } from "vitest";
import { purposeRecord } from "../credentials/purposes";
import { rejectionText, restartFailedResult, restartResult, unverifiedText } from "../credentials/checks";
import { maskSecret, maskSecrets } from "../credentials/mask";
import { answeredStatus, rowNeeded, savePlan, statusQuestion, type Profile } from "./rows";

const ready = (extra: Record<string, unknown>, tenant = "default"): Profile => ({ state: "ready", tenant, extra });
const ssh = purposeRecord("ssh-key");
const winrm = purposeRecord("winrm-password");
const cluster = purposeRecord("cluster-password");

describe("rows the installation needs", () => {
  it.each([
    [ssh, { server_os: "windows" }, false],
    [ssh, { server_os: "linux" }, true],
    [winrm, { winrm_host: " . " }, false],
    [winrm, { winrm_host: "LOCALHOST" }, false],
    [winrm, { winrm_host: "[::1]" }, false],
    [winrm, { winrm_host: "srv-1c" }, true],
  ])("%s with %j", (row, extra, needed) => expect(rowNeeded(row, ready(extra))).toBe(needed));

  it("everything is needed while the profile is not read", () => expect(rowNeeded(ssh, { state: "failed" })).toBe(true));
});

describe("status on opening", () => {
  it.each([
    [{ ssh_key_alias: "com.qel.t1.ssh-key::root" }, { record: { tenant: "t1", purpose: "ssh-key", account: "root" }, linked: true }],
    [{ ssh_key_alias: "com.qel.t1.winrm-password::root" }, { status: "failed" }],
    [{ ssh_user: "root" }, { record: { tenant: "default", purpose: "ssh-key", account: "root" }, linked: false }],
    [{}, { status: "unset" }],
  ])("%j", (extra, question) => expect(statusQuestion(ssh, "default", extra)).toEqual(question));

  it.each([
    [true, true, "set"],
    [true, false, "unset"],
    [false, true, "unlinked"],
    [false, false, "unset"],
  ])("linked %s, present %s", (linked, present, status) => expect(answeredStatus(linked, present)).toBe(status));
});

describe("save plans", () => {
  it.each([
    [cluster, ready({}), "Сначала впишите и сохраните «Логин администратора кластера 1С» — пароль хранится под ним."],
    [cluster, ready({}, ""), "Профиль среды не прочитан — записать доступ некуда. Откройте настройки заново."],
    [winrm, { state: "failed" } as Profile, "Профиль среды не прочитан — записать доступ некуда. Откройте настройки заново."],
    [winrm, ready({}), "В профиле среды нет учётной записи этого доступа — непонятно, под каким именем его хранить."],
  ])("blocked: %s", (row, profile, message) => expect(savePlan(row, profile)).toEqual({ kind: "blocked", message }));

  it("the cluster password goes under the current cluster login", () => {
    const plan = savePlan(cluster, ready({ cluster_admin_user: "new", cluster_password_alias: "com.qel.t.cluster-password::old" }));
    expect(plan).toEqual({
      kind: "store",
      record: { tenant: "t", purpose: "cluster-password", account: "new" },
      previous: { tenant: "t", purpose: "cluster-password", account: "old" },
    });
  });

  it("a row without an alias is stored under the profile's account", () => {
    expect(savePlan(winrm, ready({ winrm_user: "mon" }))).toEqual({
      kind: "store",
      record: { tenant: "default", purpose: "winrm-password", account: "mon" },
      previous: null,
    });
  });
});

describe("texts of checks and restarts", () => {
  it.each([
    [rejectionText("dbms", ""), "СУБД не приняла этот пароль: причина не названа. Пароль не сохранён — исправьте его и попробуйте ещё раз."],
    [unverifiedText("cluster", "нет связи"), "Проверить учётную запись на кластере 1С не удалось: нет связи. Если данные кластера не пойдут — дело может быть в ней."],
    [restartResult("restarted", null).text, "Готово. Сбор данных перезапущен и работает с новым доступом."],
    [restartResult("still_running", "N.").text, "Доступ сохранён, но сбор данных не перезапустился и работает с прежним. Попробуйте ещё раз или перезапустите компьютер. N."],
    [restartFailedResult("нет ответа", null).text, "Доступ сохранён, но перезапустить сбор данных не вышло: нет ответа. Пока сбор работает с прежним доступом."],
  ])("%s", (got, want) => expect(got).toBe(want));

  it.each([
    ["будет/будет", "будет", "скрыто/скрыто"],
    ["нет", "", "нет"],
  ])("masks %s", (text, secret, masked) => expect(maskSecret(text, secret)).toBe(masked));

  it("masks every typed secret, empty ones skipped", () => {
    expect(maskSecrets("a1 и b2, снова a1", ["a1", "", "b2"])).toBe("скрыто и скрыто, снова скрыто");
  });

  it("success flags follow the outcome", () => {
    expect(["restarted", "will_return", "not_installed", "still_running", ""].map((o) => restartResult(o, null).ok)).toEqual([true, true, true, false, false]);
  });
});
