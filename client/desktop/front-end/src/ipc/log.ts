import { notify } from "./client";

export type LogLevel = "error" | "warn" | "info" | "debug";
type Context = Record<string, unknown>;

function write(level: LogLevel, message: string, context?: Context): void {
  const consoleWrite = level === "debug" ? console.debug : console[level];
  if (context) consoleWrite(message, context);
  else consoleWrite(message);
  notify("qel.log.write", { level, message, context: context ?? null }).catch((err) => {
    console.warn("[logger] forward to executor failed", err);
  });
}

export const log = {
  error: (message: string, context?: Context) => write("error", message, context),
  warn: (message: string, context?: Context) => write("warn", message, context),
  info: (message: string, context?: Context) => write("info", message, context),
  debug: (message: string, context?: Context) => write("debug", message, context),
};

export function errText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}
