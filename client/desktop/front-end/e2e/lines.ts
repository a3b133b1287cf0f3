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
