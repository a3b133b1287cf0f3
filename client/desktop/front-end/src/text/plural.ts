export type PluralForms = readonly [one: string, few: string, many: string];

export function plural(n: number, forms: PluralForms): string {
  const m = Math.abs(Math.trunc(n)) % 100;
  const k = m % 10;
  if (m >= 11 && m <= 14) return forms[2];
  if (k === 1) return forms[0];
  if (k >= 2 && k <= 4) return forms[1];
  return forms[2];
}
