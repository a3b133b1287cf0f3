// The line diff of a proposal against the page it changes.

export type DiffLine = { kind: "unchanged" | "removed" | "added"; text: string };

const linesOf = (text: string) => (text === "" ? [] : text.split("\n"));

// The full table grows with the product of the line counts; past this many
// cells the lines the two texts share at both ends are kept and the middle
// is shown as removed, then added, which the table would mostly give too.
export const tableLimit = 4_000_000;

export function lineDiff(before: string, after: string): DiffLine[] {
  const a = linesOf(before);
  const b = linesOf(after);
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const midA = a.slice(head, a.length - tail);
  const midB = b.slice(head, b.length - tail);
  const middle =
    midA.length * midB.length > tableLimit
      ? [...midA.map((text) => ({ kind: "removed" as const, text })), ...midB.map((text) => ({ kind: "added" as const, text }))]
      : lcsDiff(midA, midB);
  return regroup([
    ...a.slice(0, head).map((text) => ({ kind: "unchanged" as const, text })),
    ...middle,
    ...a.slice(a.length - tail).map((text) => ({ kind: "unchanged" as const, text })),
  ]);
}

function lcsDiff(a: string[], b: string[]): DiffLine[] {
  const w = b.length + 1;
  const table = new Uint32Array((a.length + 1) * w);
  for (let i = 1; i <= a.length; i++)
    for (let j = 1; j <= b.length; j++)
      table[i * w + j] = a[i - 1] === b[j - 1] ? table[(i - 1) * w + j - 1] + 1 : Math.max(table[(i - 1) * w + j], table[i * w + j - 1]);
  const out: DiffLine[] = [];
  let i = a.length;
  let j = b.length;
  while (i > 0 && j > 0) {
    if (a[i - 1] === b[j - 1]) {
      out.push({ kind: "unchanged", text: a[--i] });
      j--;
    } else if (table[(i - 1) * w + j] >= table[i * w + j - 1]) out.push({ kind: "removed", text: a[--i] });
    else out.push({ kind: "added", text: b[--j] });
  }
  while (i > 0) out.push({ kind: "removed", text: a[--i] });
  while (j > 0) out.push({ kind: "added", text: b[--j] });
  return out.reverse();
}

// A run of changes between unchanged lines: removed and added lines in pairs
// when there are as many of each, else all removed first.
function regroup(lines: DiffLine[]): DiffLine[] {
  const out: DiffLine[] = [];
  let run: DiffLine[] = [];
  const flush = () => {
    const removed = run.filter((l) => l.kind === "removed");
    const added = run.filter((l) => l.kind === "added");
    if (removed.length === added.length) removed.forEach((r, k) => out.push(r, added[k]));
    else out.push(...removed, ...added);
    run = [];
  };
  for (const line of lines) {
    if (line.kind === "unchanged") {
      flush();
      out.push(line);
    } else run.push(line);
  }
  flush();
  return out;
}
