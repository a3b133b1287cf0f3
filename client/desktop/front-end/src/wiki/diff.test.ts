import { describe, expect, it } from "vitest";
import { lineDiff, tableLimit } from "./diff";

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
});
