// The draft profile: every value the wizard has collected, written whole.
import { sessionUrl } from "../build";
import { profileSet } from "../credentials/ops";
import { errText, log } from "../ipc/log";
import { userErrorText } from "../ipc/requestError";
import { tenantId } from "./start";

type Obj = Record<string, unknown>;

export class Draft {
  collected: Obj = {};

  // Null when the executor took the write; else its text for the user.
  async write(keys: Obj): Promise<string | null> {
    Object.assign(this.collected, keys);
    try {
      await profileSet({
        tenant_id: tenantId,
        ws_endpoint: sessionUrl,
        api_key_alias: `com.qel.${tenantId}.api-key`,
        extra: this.collected,
      });
      return null;
    } catch (err) {
      log.warn("onboarding: profile.set failed", { err: errText(err) });
      return userErrorText(err);
    }
  }

  clear(): void {
    this.collected = {};
  }
}
