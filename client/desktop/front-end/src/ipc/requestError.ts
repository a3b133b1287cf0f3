export class IpcRequestError extends Error {
  readonly messageType: string;
  readonly code: string;
  readonly humanMessage: string;

  constructor(code: string, messageType: string, humanMessage: string) {
    super(`${code} on ${messageType}: ${humanMessage}`);
    this.name = "IpcRequestError";
    this.code = code;
    this.messageType = messageType;
    this.humanMessage = humanMessage;
  }
}

export function isRequestError(err: unknown, code?: string): err is IpcRequestError {
  return err instanceof IpcRequestError && (code === undefined || err.code === code);
}

// The text a screen shows the user for any failure: the executor's own
// technical lead is left out.
export function userErrorText(err: unknown): string {
  if (err instanceof IpcRequestError) return failureText(err.humanMessage);
  return failureText(err instanceof Error ? err.message : String(err));
}

// The user text of a failure, without the executor's technical lead.
function failureText(text: string): string {
  return text.replace(/^invalid payload for `[^`]*`: /, "").replace(/^handler `[^`]*` failed: /, "");
}

export function replyShapeError(type: string): Error {
  return new Error(`${type}: ответ исполнителя не по договору`);
}
