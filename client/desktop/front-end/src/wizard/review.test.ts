import { describe, expect, it } from "vitest";
import { buildReview, chooseBase, editValue, hostPortError, needsSurvey } from "./review";
import { failureHint } from "./hints";
import { surveySections } from "./survey";

const phase = (id: string, state: string, extra: Record<string, unknown> = {}) => ({ phase: id, status: { state, ...extra } });
const okPhases = ["T1", "T2", "T3", "T4", "T5", "T6"].map((p) => phase(p, "ok"));

const twoBases = {
  cluster_address: "srv-1c:1545",
  infobases: [
    { id: "ERP", name: "ERP", dbms: "postgresql", db_server: "db1", db_name: "erp" },
    { id: "hr", name: "", dbms: "", db_server: "", db_name: "" },
    { name: "без id" },
  ],
  dbms_version: "16.2",
  dbms_read_only_ok: true,
  eventlog_format_ok: true,
};

const status = (r: ReturnType<typeof buildReview>, key: string) => r.rows.find((x) => x.key === key)?.status;

describe("review of a result", () => {
  it("keeps no eventlog row and no journal warning without the directories", () => {
    const r = buildReview({ fields: twoBases, phases: okPhases });
    expect(r.infobases.map((b) => b.id)).toEqual(["ERP", "hr"]);
    expect(r.chatId).toBe("ERP");
    expect(status(r, "eventlog_path")).toBeUndefined();
    expect(r.values.db_server).toBe("db1");
  });

  it("matches journals by infobase id in any case and takes the first", () => {
    const fields = { ...twoBases, eventlog_path: "/old", eventlog_dirs: [{ infobase_id: "erp", path: "/j/erp" }, { infobase_id: "ERP", path: "/j/2" }] };
    const r = buildReview({ fields, phases: okPhases });
    expect(r.values.eventlog_path).toBe("/j/erp");
    const hr = chooseBase(r, "hr");
    expect(hr.review.rows.find((x) => x.key === "eventlog_path")?.status).toBe("needs_input");
  });

  it("rows of failed and skipped phases carry their reasons", () => {
    const r = buildReview({
      fields: {},
      phases: [phase("T1", "failed", { category: "auth_failure" }), phase("T3", "skipped"), phase("T4", "failed", { unreachable: true }), phase("T5", "timeout")],
    });
    const by = (k: string) => r.rows.find((x) => x.key === k);
    expect(by("cluster_id")?.failure).toEqual({ reason: "auth_failure" });
    expect(by("os_type")?.status).toBe("needs_input");
    expect(by("db_server")?.failure).toEqual({ reason: "mcp_unavailable" });
    expect(by("techlog_dir")?.failure).toEqual({ reason: "timeout" });
    expect(by("infobases")).toBeUndefined();
    expect(r.rows.map((x) => x.group)).toEqual([...r.rows.map((x) => x.group)].sort((a, b) => order(a) - order(b)));
  });

  it("a cluster id without host and port blocks going on until both are set", () => {
    let r = buildReview({ fields: { cluster_id: "c1", onec_cluster_host: "" }, phases: okPhases });
    expect([status(r, "onec_cluster_host"), status(r, "onec_cluster_port")]).toEqual(["needs_input", "needs_input"]);
    expect(hostPortError(r)).toBe("Для выбранного кластера заполните хост и порт от 1 до 65535 в таблице.");
    r = editValue(r, "onec_cluster_host", "srv").review;
    r = editValue(r, "onec_cluster_port", "65536").review;
    expect(hostPortError(r)).not.toBeNull();
    r = editValue(r, "onec_cluster_port", "1541").review;
    expect(hostPortError(r)).toBeNull();
    expect(needsSurvey(r)).toBe(false);
  });

  it("editing the cluster id empties host and port", () => {
    const r = buildReview({ fields: { cluster_id: "c1", onec_cluster_host: "h", onec_cluster_port: 1541 }, phases: okPhases });
    const next = editValue(r, "cluster_id", "c2");
    expect(next.draft).toEqual({ cluster_id: "c2", onec_cluster_host: "", onec_cluster_port: "" });
    expect(status(next.review, "onec_cluster_port")).toBe("needs_input");
  });

  it("choosing an unchecked base resets the check values and drops the check rows", () => {
    const r = buildReview({ fields: twoBases, phases: okPhases });
    expect(r.checked?.id).toBe("ERP");
    const hr = chooseBase(r, "hr");
    expect(hr.draft).toMatchObject({ chat_infobase_id: "hr", dbms_version: "", dbms_read_only_ok: false, eventlog_format_ok: false, db_server: "" });
    expect(status(hr.review, "dbms_version")).toBeUndefined();
    expect(status(hr.review, "db_server")).toBe("needs_input");
    const back = chooseBase(hr.review, "ERP");
    expect(back.draft).toMatchObject({ dbms_version: "16.2", dbms_read_only_ok: true });
  });

  it("an edit of a per-base key updates the chat base and writes the list", () => {
    const r = buildReview({ fields: twoBases, phases: okPhases });
    const next = editValue(r, "db_name", "erp2");
    expect(Object.keys(next.draft)).toEqual(["db_name", "infobases"]);
    expect((next.draft.infobases as Array<{ db_name: string }>)[0].db_name).toBe("erp2");
  });
});

const order = (g: string) => ["Кластер 1С", "Информационные базы", "СУБД", "Операционная система", "Журналы и выгрузка", "Прочее"].indexOf(g);

describe("hints of failed rows", () => {
  const row = (key: string, reason: string, setting?: string) => ({ key, label: key, status: "failed" as const, group: "", failure: { reason, setting } });
  it.each([
    [row("infobases", "auth_failure"), true, "Кластер 1С не принял логин и пароль администратора кластера."],
    [row("infobases", "auth_failure"), false, "Кластер 1С требует вход администратора кластера."],
    [row("db_server", "auth_failure"), false, "Учётка или пароль неверные."],
    [row("db_server", "setting_missing", "db_port"), false, "Не заполнена настройка: db_port. Учётная запись тут ни при чём"],
    [row("os_type", "certificate_untrusted"), false, "Сертификат WinRM не прошёл проверку"],
    [row("db_server", "certificate_untrusted"), false, "Сертификат самоподписанный"],
    [row("db_server", ""), false, "Не получилось дотянуться."],
  ])("%j", (r, login, start) => expect(failureHint(r, login)).toMatch(new RegExp(`^${start.replace(/[.()]/g, "\\$&")}`)));

  it("an unknown reason has no hint", () => expect(failureHint(row("x", "weird"), false)).toBeNull());
});

describe("survey", () => {
  it("asks one block per section in the order of first occurrence", () => {
    const rows = ["db_name", "os_type", "dbms", "zzz", "techlog_dir"].map((key) => ({ key, label: key, status: "needs_input" as const, group: "" }));
    expect(surveySections(rows).map((s) => s.id)).toEqual(["dbms", "server_os", "other", "logs"]);
  });
});
