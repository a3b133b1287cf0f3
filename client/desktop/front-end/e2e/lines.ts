// Words measured on the rendered page: a word that the layout broke across
// lines shows as client rectangles on more than one line.
import type { Locator } from "playwright-core";

// Every word of `words`, date, time or number with its unit that breaks
// across lines inside the elements `cells` under `root`.
export function brokenWords(root: Locator, cells: string, words: string[]): Promise<string[]> {
  return root.evaluate(
    (box, [cells, words]) => {
      const known = new Set(words);
      const unit = "[ \u00a0](?:%|мс|с|мин|ч|[КМГТ]Б)(?!\\p{L})";
      const whole = new RegExp(`^(\\d\\d\\.\\d\\d\\.\\d{4}|\\d\\d:\\d\\d|\\d[\\d,.]*${unit})$`, "u");
      // A hyphen, a dash or a slash lets a line break after it: the parts are words.
      const tokens = new RegExp(`\\d[\\d,.]*${unit}|[^\\s\\-–—/]+`, "gu");
      const broken: string[] = [];
      for (const cell of box.querySelectorAll(cells)) {
        const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (const m of (node.textContent ?? "").matchAll(tokens)) {
            const word = m[0].replace(/^[«(]+|[»),.:;]+$/g, "");
            if (!known.has(word) && !whole.test(word)) continue;
            const start = m.index! + m[0].indexOf(word);
            const range = document.createRange();
            range.setStart(node, start);
            range.setEnd(node, start + word.length);
            const lines = new Set(Array.from(range.getClientRects()).filter((r) => r.width > 0).map((r) => Math.round(r.top)));
            if (lines.size > 1) broken.push(`${word} in «${(cell.textContent ?? "").slice(0, 60)}»`);
          }
        }
      }
      return broken;
    },
    [cells, words] as const,
  );
}

// The words of texts as `brokenWords` reads them.
export const wordsOf = (texts: readonly string[]) =>
  [...new Set(texts.flatMap((t) => t.split(/[\s\-–—/]+/)))].map((w) => w.replace(/^[«(]+|[»),.:;]+$/g, "")).filter((w) => w.length > 1);

// The shown cells under `root` whose text wraps onto more lines while their
// text box is narrower than `letters` digits of their own font.
export function narrowCells(root: Locator, cells: string, letters: number): Promise<string[]> {
  return root.evaluate(
    (box, [cells, letters]) => {
      const pen = document.createElement("canvas").getContext("2d")!;
      const narrow: string[] = [];
      for (const cell of box.querySelectorAll<HTMLElement>(cells)) {
        if (cell.getClientRects().length === 0 || (cell.textContent ?? "").trim() === "") continue;
        const range = document.createRange();
        range.selectNodeContents(cell);
        const tops = Array.from(range.getClientRects()).filter((r) => r.width > 0).map((r) => r.top).sort((a, b) => a - b);
        if (!tops.some((top, i) => i > 0 && top - tops[i - 1] > 4)) continue;
        const style = getComputedStyle(cell);
        pen.font = style.font;
        const width = cell.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        if (width < letters * pen.measureText("0").width - 0.5) narrow.push(`${Math.round(width)} px: «${(cell.textContent ?? "").slice(0, 40)}»`);
      }
      return narrow;
    },
    [cells, letters] as const,
  );
}

// The pieces of the long runs in the cells `cells` under `root` (split as
// `pieces` splits a run) that broke inside although they fit their cell whole.
export function brokenPieces(root: Locator, cells: string, pieces: RegExp): Promise<string[]> {
  return root.evaluate(
    (box, [cells, source, flags]) => {
      const split = new RegExp(source, flags);
      const broken: string[] = [];
      for (const cell of box.querySelectorAll<HTMLElement>(cells)) {
        const style = getComputedStyle(cell);
        const room = cell.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        for (const run of cell.querySelectorAll(".long-run")) {
          // Where each letter of the run stands among its text nodes.
          const at: [Node, number][] = [];
          const walker = document.createTreeWalker(run, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) for (let i = 0; i < (node.textContent ?? "").length; i++) at.push([node, i]);
          let from = 0;
          for (const piece of (run.textContent ?? "").split(split)) {
            const range = document.createRange();
            range.setStart(at[from][0], at[from][1]);
            const [end, offset] = at[from + piece.length - 1];
            range.setEnd(end, offset + 1);
            from += piece.length;
            const rects = Array.from(range.getClientRects()).filter((r) => r.width > 0);
            const lines = new Set(rects.map((r) => Math.round(r.top)));
            // Its lines together: the piece as wide as it stands unbroken.
            const whole = rects.reduce((sum, r) => sum + r.width, 0);
            if (lines.size > 1 && whole <= room) broken.push(`${piece} (${Math.round(whole)} of ${Math.round(room)} px) in «${(run.textContent ?? "").slice(0, 60)}»`);
          }
        }
      }
      return broken;
    },
    [cells, pieces.source, pieces.flags] as const,
  );
}
