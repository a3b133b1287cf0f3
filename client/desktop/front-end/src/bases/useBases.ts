// The infobase access tab's data: the executor's status and the profile's context.
import { useCallback, useEffect, useState } from "react";
import { keychainHas } from "../credentials/ops";
import { errText, log } from "../ipc/log";
import { profileGet } from "../ipc/ops";
import { userErrorText } from "../ipc/requestError";
import { basePurpose, buildContext, type AccessContext } from "./context";
import { accessStatus } from "./ops";
import type { AccessStatus } from "./status";

export async function loadContext(): Promise<AccessContext> {
  const answer = await profileGet();
  const tenant = answer?.profile?.tenant_id ?? "";
  const extra = (answer?.profile?.extra ?? {}) as Record<string, unknown>;
  const missing = new Map<string, boolean>();
  const ctx = buildContext(tenant, extra, () => false);
  await Promise.all(
    ctx.bases
      .filter((b) => b.ownAdmin)
      .map(async (b) => {
        const purpose = basePurpose(b.id, "ib");
        if (!purpose) return;
        try {
          missing.set(b.id, !(await keychainHas({ tenant, purpose, account: b.ownAdmin! })));
        } catch (err) {
          log.warn("keychain.has для своего администратора базы не ответил", { err: errText(err) });
        }
      }),
  );
  return buildContext(tenant, extra, (id) => missing.get(id) === true);
}

export function useBases() {
  const [status, setStatus] = useState<AccessStatus | null>(null);
  const [statusError, setStatusError] = useState<string | null>(null);
  const [context, setContext] = useState<AccessContext | null>(null);
  const [generation, setGeneration] = useState(0);

  useEffect(() => {
    let gone = false;
    accessStatus().then(
      (s) => !gone && (setStatus(s), setStatusError(null)),
      (err) => {
        log.warn("access.status failed", { err: errText(err) });
        if (!gone) setStatusError(`Состояние доступа не прочитано: ${userErrorText(err)}`);
      },
    );
    loadContext().then(
      (c) => !gone && setContext(c),
      (err) => {
        log.warn("access: профиль для своих учёток не прочитан", { err: errText(err) });
        if (!gone) setContext(null);
      },
    );
    return () => {
      gone = true;
    };
  }, [generation]);

  const reload = useCallback(() => setGeneration((g) => g + 1), []);
  return { status, statusError, context, reload };
}

export type BasesState = ReturnType<typeof useBases>;
