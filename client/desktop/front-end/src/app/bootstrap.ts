// The start-up decision: key stored? profile committed?
import { sessionUrl } from "../build";
import { errText, log } from "../ipc/log";
import { ensureSessionStarted, hasApiKey, profileGet } from "../ipc/ops";
import { isRequestError } from "../ipc/requestError";

export type SignIn = "loading" | "authenticated" | "unauthenticated";
export type Setup = "idle" | "active" | "complete";

export async function checkKey(): Promise<SignIn> {
  log.info("app bootstrap: checking keyring for api key");
  try {
    const present = await hasApiKey();
    log.info("app bootstrap: keyring check completed", { present });
    return present ? "authenticated" : "unauthenticated";
  } catch (err) {
    if (isRequestError(err)) log.info("app bootstrap: keyring reported missing key", { code: err.code });
    else log.error("hasApiKey failed", { err: errText(err) });
    return "unauthenticated";
  }
}

export async function startSessionLoop(): Promise<void> {
  log.info("app bootstrap: ensuring ws loop", { url: sessionUrl });
  try {
    await ensureSessionStarted(sessionUrl);
    log.info("ws ensure_started ok");
  } catch (err) {
    log.error("ws ensure_started failed", { err: errText(err) });
  }
}

export async function decideSetup(): Promise<Setup> {
  log.info("onboarding bootstrap: checking executor profile_get");
  try {
    const answer = await profileGet();
    if (answer?.commit_state === "committed") {
      log.info("onboarding bootstrap: profile committed, skipping wizard", { tenant_id: answer.profile?.tenant_id });
      return "complete";
    }
    log.info("onboarding bootstrap: profile not committed, opening wizard", { commit_state: answer?.commit_state });
    log.info("onboarding bootstrap: opening wizard");
  } catch (err) {
    log.error("onboarding bootstrap: profile_get failed, falling back to wizard path", { err: errText(err) });
  }
  return "active";
}
