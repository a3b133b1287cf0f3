import { useSyncExternalStore } from "react";
import { recording } from "./store";
import { consentOf, statusView } from "./view";

export function useRecording() {
  const state = useSyncExternalStore(recording.subscribe, recording.get);
  return {
    ...state,
    view: statusView(state.status, state.decision),
    consent: consentOf(state.status, state.decision),
    enable: recording.enable,
    disable: recording.disable,
    decline: recording.decline,
    refresh: recording.refresh,
  };
}
