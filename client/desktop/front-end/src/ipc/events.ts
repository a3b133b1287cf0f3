import { shell } from "./shell";

export type Unlisten = () => void;

// Starts listening; the promise settles once listening has started. The shell
// adapter's listen is synchronous, but callers keep the late-start rule: a
// subscriber gone before the start completes stops listening at once.
export function subscribe<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  try {
    return Promise.resolve(shell().listen(event, (payload) => handler(payload as T)));
  } catch (err) {
    return Promise.reject(err);
  }
}

// Subscribes to several events at once; if one fails the others are released.
export async function subscribeAll(entries: Array<[string, (payload: any) => void]>): Promise<Unlisten> {
  const started = await Promise.allSettled(entries.map(([event, handler]) => subscribe(event, handler)));
  const stops = started.flatMap((s) => (s.status === "fulfilled" ? [s.value] : []));
  const failed = started.find((s): s is PromiseRejectedResult => s.status === "rejected");
  const stopAll = () => stops.forEach((stop) => stop());
  if (failed) {
    stopAll();
    throw failed.reason;
  }
  return stopAll;
}
