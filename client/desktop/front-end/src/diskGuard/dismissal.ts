import { errText, log } from "../ipc/log";
import { dismissKey } from "./model";

export function readMark(): string | null {
  try {
    return window.localStorage.getItem(dismissKey);
  } catch (err) {
    log.warn("disk guard banner: dismissed moment unreadable", { err: errText(err) });
    return null;
  }
}

export function storeMark(mark: string): void {
  try {
    window.localStorage.setItem(dismissKey, mark);
  } catch (err) {
    log.warn("disk guard banner: dismissed moment not saved", { mark, err: errText(err) });
  }
}
