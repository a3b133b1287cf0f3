// Keeping a typed credential together with the profile write that uses it.
import { errText, log } from "../ipc/log";
import { isRequestError } from "../ipc/requestError";
import { keychainDelete, keychainHas, keychainStoreConfirmed } from "./ops";
import { makeAlias, type SecretRecord } from "./purposes";

export type WriteAnswer = { updated: boolean; code: string; detail: string };

type Keep = {
  record: SecretRecord;
  secret: string;
  // The profile already points at this very record: the write goes first, so
  // a refusal leaves the stored secret as it was.
  replacesLinked: boolean;
  write: (alias: string) => Promise<WriteAnswer>;
  nothingWrittenCodes: string[];
  refusedText: string;
};

export async function takeBack(record: SecretRecord): Promise<void> {
  try {
    await keychainDelete(record);
  } catch (err) {
    if (isRequestError(err, "QEL_E_INVALID_ARGS")) log.warn("keychain.delete refused, record kept", { purpose: record.purpose });
    else log.error("keychain.delete after refusal failed", { purpose: record.purpose, err: errText(err) });
  }
}

// The profile names this record and the store still holds it.
export async function linkedRecordPresent(record: SecretRecord, namedByProfile: boolean): Promise<boolean> {
  if (!namedByProfile) return false;
  try {
    return await keychainHas(record);
  } catch (err) {
    log.warn("keychain.has before a replacement failed", { purpose: record.purpose, err: errText(err) });
    return false;
  }
}

export async function keepCredential(k: Keep): Promise<void> {
  if (k.replacesLinked) {
    const answer = await k.write(makeAlias(k.record));
    if (!answer.updated) throw new Error(answer.detail || k.refusedText);
    await keychainStoreConfirmed(k.record, k.secret);
    return;
  }
  const alias = await keychainStoreConfirmed(k.record, k.secret);
  const answer = await k.write(alias);
  if (answer.updated) return;
  if (k.nothingWrittenCodes.includes(answer.code)) await takeBack(k.record);
  throw new Error(answer.detail || k.refusedText);
}
