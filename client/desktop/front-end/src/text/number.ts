// Two decimals below 10, one from 10, none from 100; no trailing zeros; a comma.
function shortNumber(x: number): string {
  const abs = Math.abs(x);
  const digits = abs < 10 ? 2 : abs < 100 ? 1 : 0;
  return String(Number(x.toFixed(digits))).replace(".", ",");
}

export function sizeFromMb(mb: number): string {
  return Math.abs(mb) < 1024 ? `${Math.round(mb)} МБ` : `${shortNumber(mb / 1024)} ГБ`;
}

export function sizeFromBytes(bytes: number): string {
  return sizeFromMb(bytes / 1048576);
}

// A number stays on the line of the unit or word after it: "80,6 %" never
// breaks between the two.
export function keepNumbersWithUnits(text: string): string {
  return text.replace(/(\d) (?=\S)/g, "$1\u00a0");
}
