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
