import { useState } from "react";
import { checkWithLimit } from "../credentials/checks";
import { log } from "../ipc/log";
import { userErrorText } from "../ipc/requestError";
import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { LongRuns } from "../widgets/LongRuns";
import type { AccessContext, BaseAccess } from "./context";
import { setInfobaseAdmin, setInfobaseDb } from "./ops";
import { OwnAdminForm } from "./OwnAdminForm";
import { OwnDbForm } from "./OwnDbForm";
import {
  accountText,
  checkedAtText,
  isProblem,
  roleNames,
  rolePrefixes,
  roles,
  roleStateText,
  roleTargets,
  shortStateText,
  withUnverified,
  type BaseStatus,
  type Role,
  type Unverified,
} from "./status";

type Props = {
  status: BaseStatus;
  unverified: Partial<Record<Role, Unverified>>;
  onUnverified: (role: Role, u: Unverified | undefined) => void;
  context: AccessContext | null;
  open: boolean;
  onOpen: (open: boolean) => void;
  onChanged: () => void;
  onConnection: (base: BaseAccess) => void;
};

export const startsOpen = (b: BaseStatus) => roles.some((r) => b[r].own || isProblem(b[r]));

type Checked = { error: string | null; unverified: Partial<Record<Role, Unverified>> };

// Each role's check in turn; the ones that could not be made keep their reason.
async function checkRoles(status: BaseStatus, which: Role[]): Promise<Checked> {
  const unverified: Checked["unverified"] = {};
  try {
    for (const role of which) {
      const v = await checkWithLimit(roleTargets[role], { infobase_id: status.id });
      if (v.verdict === "unverified") unverified[role] = { detail: v.detail.trim() || "причина не названа", before: status[role].checked_at };
    }
    return { error: null, unverified };
  } catch (err) {
    log.warn("access: check of a base failed", { infobase_id: status.id });
    return { error: `Проверка не ответила: ${userErrorText(err)}`, unverified };
  }
}

function RoleLine({ role, props, base }: { role: Role; props: Props; base: BaseAccess | undefined }) {
  const s = withUnverified(props.status[role], props.unverified[role]);
  const halfPair = role === "db" && base !== undefined && (base.passwordOnly || base.userOnly);
  const own = s.own || halfPair;
  const [useDefault, setUseDefault] = useState(!own);
  const [busy, setBusy] = useState<"check" | "remove" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const tenant = props.context?.tenantId ?? "";

  const check = async () => {
    setBusy("check");
    const checked = await checkRoles(props.status, [role]);
    setError(checked.error);
    props.onUnverified(role, checked.unverified[role]);
    setBusy(null);
    props.onChanged();
  };

  const tick = async (on: boolean) => {
    setError(null);
    setUseDefault(on);
    if (!on || !own) return;
    setBusy("remove");
    try {
      const answer =
        role === "infobase_admin"
          ? await setInfobaseAdmin(props.status.id, null, null)
          : await removeDb(props.status.id, base);
      if (!answer.updated) throw new Error(answer.detail || "исполнитель не снял учётку");
      props.onChanged();
    } catch (err) {
      setUseDefault(false);
      setError(`Своя учётка не снята: ${userErrorText(err)}`);
    } finally {
      setBusy(null);
    }
  };

  const when = checkedAtText(s.checked_at);
  return (
    <div className="role-line" role="group" aria-label={roleNames[role]}>
      <div className="role-head">
        <strong>{roleNames[role]}</strong>
        <label className="check">
          <input
            type="checkbox"
            checked={useDefault}
            disabled={!props.context}
            aria-disabled={busy === "remove" || undefined}
            onChange={(e) => busy !== "remove" && tick(e.target.checked)}
          />
          по умолчанию
        </label>
        <span>{accountText(s)}</span>
        <span className={isProblem(s) ? "state-problem" : s.state === "ok" ? "state-good" : "muted"}>{roleStateText(role, s)}</span>
        <Button size="sm" variant="ghost" inactive={busy !== null} onClick={check}>
          {busy === "check" ? "Проверяю…" : "Проверить"}
        </Button>
        {role === "db" && props.context && base && (
          <Button size="sm" variant="ghost" onClick={() => props.onConnection(base)}>
            Подключение к СУБД
          </Button>
        )}
      </div>
      {s.detail && s.state !== "unverified" && <p className="hint muted">{s.detail}</p>}
      {when && <p className="hint muted">{when}</p>}
      {error && <Alert>{error}</Alert>}
      {!useDefault && base && role === "infobase_admin" && <OwnAdminForm base={base} tenant={tenant} onSaved={props.onChanged} />}
      {!useDefault && base && role === "db" && <OwnDbForm base={base} tenant={tenant} onSaved={props.onChanged} />}
    </div>
  );
}

function removeDb(id: string, base: BaseAccess | undefined) {
  if (!base?.dbName) return Promise.reject(new Error("у базы нет имени базы данных в профиле"));
  return setInfobaseDb({ infobase_id: id, db_name: base.dbName, db_user_alias: null, db_password_alias: null });
}

type RowProps = Omit<Props, "unverified" | "onUnverified">;

export function BaseRow(rowProps: RowProps) {
  const [unverified, setUnverified] = useState<Partial<Record<Role, Unverified>>>({});
  const props: Props = { ...rowProps, unverified, onUnverified: (role, u) => setUnverified((was) => ({ ...was, [role]: u })) };
  const { status, open } = props;
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const base = props.context?.bases.find((b) => b.id === status.id);
  const checkBoth = async () => {
    setChecking(true);
    const checked = await checkRoles(status, roles);
    setError(checked.error);
    setUnverified(checked.unverified);
    setChecking(false);
    props.onChanged();
  };
  return (
    <article className="base-row" aria-label={status.name}>
      <div className="base-row-head">
        <strong className="base-name">
          <LongRuns text={status.name} />
        </strong>
        {!open && (
          <span className="muted base-states">
            {roles.map((r) => `${rolePrefixes[r]}: ${shortStateText(r, withUnverified(status[r], unverified[r]))}`).join(" · ")}
          </span>
        )}
        <Button size="sm" variant="ghost" inactive={checking} onClick={checkBoth}>
          {checking ? "Проверяю…" : "Проверить"}
        </Button>
        <Button size="sm" variant="link" onClick={() => props.onOpen(!open)}>
          {open ? "Свернуть" : "Подробнее"}
        </Button>
      </div>
      {error && <Alert>{error}</Alert>}
      {open && roles.map((r) => <RoleLine key={r} role={r} props={props} base={base} />)}
    </article>
  );
}
