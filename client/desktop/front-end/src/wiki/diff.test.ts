import { describe, expect, it } from "vitest";
import { editDiff, editLimit, lcsDiff, lineDiff, tableLimit, type DiffLine } from "./diff";

const marks = (before: string, after: string) => lineDiff(before, after).map((l) => `${l.kind === "added" ? "+" : l.kind === "removed" ? "-" : " "}${l.text}`);

describe("proposal line diff", () => {
  it("shows one changed line as one removed and one added line", () => {
    expect(marks("a\nb\nc", "a\nB\nc")).toEqual([" a", "-b", "+B", " c"]);
  });

  it("replacing two lines by three shows the removed lines first", () => {
    expect(marks("a\nb\nc\nz", "a\nx\ny\nw\nz")).toEqual([" a", "-b", "-c", "+x", "+y", "+w", " z"]);
  });

  it("interleaves a run of as many removed as added lines", () => {
    expect(marks("b\nc", "x\ny")).toEqual(["-b", "+x", "-c", "+y"]);
  });

  it("marks repeated lines as the walk over the whole table does", () => {
    expect(marks("x\nx", "x")).toEqual(["-x", " x"]);
    expect(marks("a\nx\nx", "a\nx")).toEqual([" a", "-x", " x"]);
  });

  it("treats an empty text as no lines", () => {
    expect(marks("", "a\nb")).toEqual(["+a", "+b"]);
    expect(marks("a", "")).toEqual(["-a"]);
  });

  it("keeps two pages of 5,000 lines each under the bound and still gives their common ends", () => {
    const page = (tag: string) => Array.from({ length: 5000 }, (_, i) => `${tag} ${i}`).join("\n");
    expect(5000 * 5000).toBeGreaterThan(tableLimit);
    const lines = lineDiff(`top\n${page("old")}\nend`, `top\n${page("new")}\nend`);
    expect(lines[0]).toEqual({ kind: "unchanged", text: "top" });
    expect(lines.at(-1)).toEqual({ kind: "unchanged", text: "end" });
    expect(lines.filter((l) => l.kind === "removed")).toHaveLength(5000);
  });

  it("past the table, finds the same common lines by the shortest edit script", () => {
    const before = Array.from({ length: 5000 }, (_, i) => `строка ${i}`);
    const after = before.flatMap((line, i) => (i % 50 === 7 ? [] : i % 10 === 3 ? [`${line}!`] : [line]));
    const lines = lineDiff(before.join("\n"), after.join("\n"));
    expect(lines.filter((l) => l.kind === "unchanged")).toHaveLength(4400);
    expect(lines.filter((l) => l.kind === "removed")).toHaveLength(600);
    expect(lines.filter((l) => l.kind === "added")).toHaveLength(500);
    // Around line 3: the changed line as one pair, the others kept.
    expect(lines.slice(2, 6).map((l) => l.kind + " " + l.text)).toEqual([
      "unchanged строка 2", "removed строка 3", "added строка 3!", "unchanged строка 4",
    ]);
  });

  it("finds as many common lines as the table, and both rebuild the two texts", () => {
    let seed = 7;
    const next = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31), seed);
    const text = () => Array.from({ length: next() % 30 }, () => "abcd"[next() % 4]);
    for (let round = 0; round < 300; round++) {
      const [a, b] = [text(), text()];
      const table = lcsDiff(a, b);
      const edits = editDiff(a, b, editLimit)!;
      const side = (lines: DiffLine[], drop: DiffLine["kind"]) => lines.filter((l) => l.kind !== drop).map((l) => l.text);
      expect(edits.filter((l) => l.kind === "unchanged").length).toBe(table.filter((l) => l.kind === "unchanged").length);
      for (const lines of [table, edits]) {
        expect(side(lines, "added")).toEqual(a);
        expect(side(lines, "removed")).toEqual(b);
      }
    }
    expect(editDiff(["a", "b"], ["c", "d"], 3)).toBeNull();
  });
});
