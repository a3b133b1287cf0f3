// The line diff of a proposal against the page it changes.

export type DiffLine = { kind: "unchanged" | "removed" | "added"; text: string };

const linesOf = (text: string) => (text === "" ? [] : text.split("\n"));

// The full table grows with the product of the line counts; past this many
// cells the shortest edit script is searched instead, which costs the line
// count times the number of edits and finds as many common lines. Past
// `editLimit` edits the middle is shown as removed, then added.
export const tableLimit = 4_000_000;
export const editLimit = 2_000;

export function lineDiff(before: string, after: string): DiffLine[] {
  const a = linesOf(before);
  const b = linesOf(after);
  // Within the bound the whole table is walked, so repeated lines are marked
  // as the walk marks them; only past it are the common ends set aside first.
  if (a.length * b.length <= tableLimit) return regroup(lcsDiff(a, b));
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const midA = a.slice(head, a.length - tail);
  const midB = b.slice(head, b.length - tail);
  const middle =
    midA.length * midB.length <= tableLimit
      ? lcsDiff(midA, midB)
      : (editDiff(midA, midB, editLimit) ?? [
          ...midA.map((text) => ({ kind: "removed" as const, text })),
          ...midB.map((text) => ({ kind: "added" as const, text })),
        ]);
  return regroup([
    ...a.slice(0, head).map((text) => ({ kind: "unchanged" as const, text })),
    ...middle,
    ...a.slice(a.length - tail).map((text) => ({ kind: "unchanged" as const, text })),
  ]);
}

export function lcsDiff(a: string[], b: string[]): DiffLine[] {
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

// The shortest edit script (greedy search by the number of edits d along
// diagonals k = x − y); null when it needs more than `limit` edits. Each
// round keeps its furthest x per diagonal for the walk back.
export function editDiff(a: string[], b: string[], limit: number): DiffLine[] | null {
  const n = a.length;
  const m = b.length;
  const off = limit + 1;
  const v = new Int32Array(2 * limit + 3);
  const rounds: Int32Array[] = [];
  let found = -1;
  for (let d = 0; d <= limit && found < 0; d++) {
    rounds.push(v.slice(off - d - 1, off + d + 2));
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[off + k - 1] < v[off + k + 1]) ? v[off + k + 1] : v[off + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x++;
        y++;
      }
      v[off + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  if (found < 0) return null;
  const out: DiffLine[] = [];
  let x = n;
  let y = m;
  for (let d = found; d > 0; d--) {
    const before = rounds[d];
    const at = (k: number) => before[k + d + 1];
    const k = x - y;
    const prevK = k === -d || (k !== d && at(k - 1) < at(k + 1)) ? k + 1 : k - 1;
    const prevX = at(prevK);
    const prevY = prevX - prevK;
    while (x > prevX && y > prevY) {
      x--;
      y--;
      out.push({ kind: "unchanged", text: a[x] });
    }
    if (prevK === k + 1) out.push({ kind: "added", text: b[--y] });
    else out.push({ kind: "removed", text: a[--x] });
  }
  while (x > 0 && y > 0) {
    y--;
    out.push({ kind: "unchanged", text: a[--x] });
  }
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
