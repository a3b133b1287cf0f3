// A typed secret never reaches a message on the screen or in the log.
export function maskSecret(text: string, secret: string): string {
  return secret === "" ? text : text.split(secret).join("скрыто");
}

export const maskSecrets = (text: string, secrets: string[]) => secrets.reduce(maskSecret, text);
