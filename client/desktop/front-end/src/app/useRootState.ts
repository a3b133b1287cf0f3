import { useCallback, useEffect, useState } from "react";
import { checkKey, decideSetup, startSessionLoop, type Setup, type SignIn } from "./bootstrap";

export function useRootState() {
  const [signIn, setSignIn] = useState<SignIn>("loading");
  const [setup, setSetup] = useState<Setup>("idle");

  useEffect(() => {
    let cancelled = false;
    checkKey().then((s) => !cancelled && setSignIn(s));
    return () => {
      cancelled = true;
    };
  }, []);

  useEffect(() => {
    if (signIn !== "authenticated") return;
    void startSessionLoop();
  }, [signIn]);

  useEffect(() => {
    if (signIn !== "authenticated" || setup !== "idle") return;
    let cancelled = false;
    decideSetup().then((s) => !cancelled && setSetup(s));
    return () => {
      cancelled = true;
    };
  }, [signIn, setup]);

  const signedIn = useCallback(() => setSignIn("authenticated"), []);
  const signOut = useCallback(() => {
    setSignIn("unauthenticated");
    setSetup("idle");
  }, []);
  const setupDone = useCallback(() => setSetup("complete"), []);

  return { signIn, setup, signedIn, signOut, setupDone };
}
