// The access tab's state: the profile read once, each row's status and save run.
import { useCallback, useEffect, useRef, useState } from "react";
import type { Result } from "../credentials/checks";
import { keychainHas } from "../credentials/ops";
import type { Purpose, PurposeRecord } from "../credentials/purposes";
import { errText, log } from "../ipc/log";
import { profileGet } from "../ipc/ops";
import { accessRows, answeredStatus, savePlan, statusQuestion, type Profile, type RowStatus } from "./rows";
import { saveSecret, stepTexts, type Step } from "./save";

type Obj = Record<string, unknown>;

export type RowState = { status: RowStatus; draft: string; step: Step | null; result: Result | null };

const initialRows = () =>
  Object.fromEntries(accessRows.map((r) => [r.purpose, { status: "asking", draft: "", step: null, result: null }])) as Record<
    Purpose,
    RowState
  >;

async function askStatus(row: PurposeRecord, tenant: string, extra: Obj): Promise<RowStatus> {
  const q = statusQuestion(row, tenant, extra);
  if ("status" in q) return q.status;
  try {
    return answeredStatus(q.linked, await keychainHas(q.record));
  } catch (err) {
    log.warn("access: keychain.has failed", { purpose: row.purpose, err: errText(err) });
    return "failed";
  }
}

export function useAccess() {
  const [profile, setProfile] = useState<Profile>({ state: "loading" });
  const [rows, setRows] = useState(initialRows);
  const gate = useRef(false);
  const [saving, setSaving] = useState(false);

  const patch = useCallback((p: Purpose, change: Partial<RowState>) => setRows((all) => ({ ...all, [p]: { ...all[p], ...change } })), []);

  useEffect(() => {
    let gone = false;
    const apiKey = keychainHas({ tenant: "default", purpose: "api-key", account: "primary" }).then(
      (present) => (present ? "set" : "unset") as RowStatus,
      (err) => (log.warn("access: keychain.has failed", { purpose: "api-key", err: errText(err) }), "failed" as RowStatus),
    );
    apiKey.then((s) => !gone && patch("api-key", { status: s }));
    profileGet().then(
      (answer) => {
        if (gone) return;
        const tenant = answer?.profile?.tenant_id ?? "";
        const extra = (answer?.profile?.extra ?? {}) as Obj;
        setProfile({ state: "ready", tenant, extra });
        for (const row of accessRows.filter((r) => r.purpose !== "api-key")) {
          askStatus(row, tenant, extra).then((s) => !gone && patch(row.purpose, { status: s }));
        }
      },
      (err) => {
        log.warn("access: profile_get failed", { err: errText(err) });
        if (gone) return;
        setProfile({ state: "failed" });
        for (const row of accessRows.filter((r) => r.purpose !== "api-key")) patch(row.purpose, { status: "failed" });
      },
    );
    return () => {
      gone = true;
    };
  }, [patch]);

  // One save at a time across the tab.
  const underGate = useCallback(async (work: () => Promise<void>) => {
    if (gate.current) return;
    gate.current = true;
    setSaving(true);
    try {
      await work();
    } finally {
      gate.current = false;
      setSaving(false);
    }
  }, []);

  const setExtra = (change: (extra: Obj) => Obj) =>
    setProfile((p) => (p.state === "ready" ? { ...p, extra: change(p.extra) } : p));

  const save = (row: PurposeRecord) =>
    underGate(async () => {
      const draft = rows[row.purpose].draft;
      const extra = profile.state === "ready" ? profile.extra : {};
      const current = typeof extra[row.aliasKey] === "string" ? (extra[row.aliasKey] as string) : "";
      const outcome = await saveSecret(row, savePlan(row, profile), draft, current, (step) => patch(row.purpose, { step }));
      if (outcome.alias) {
        const alias = outcome.alias;
        setExtra((e) => ({ ...e, [row.aliasKey]: alias }));
      }
      patch(row.purpose, {
        step: null,
        result: outcome.result,
        ...(outcome.stored ? { status: "set" as RowStatus } : {}),
        ...(outcome.stored && outcome.result.ok ? { draft: "" } : {}),
      });
    });

  const edit = (p: Purpose, draft: string) => patch(p, { draft, result: null });

  return { profile, rows, saving, save, edit, underGate, setExtra, stepText: (s: Step) => stepTexts[s] };
}

export type AccessState = ReturnType<typeof useAccess>;
