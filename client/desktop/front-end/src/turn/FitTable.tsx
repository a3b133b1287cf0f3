import { useLayoutEffect, useRef, type ReactNode } from "react";

// The room a cell with a long run keeps, as a CSS length of its own font.
type Step = { pad: number; room: (widest: number) => string };

// A long run may break anywhere, but a cell as wide as the run's widest
// piece breaks it only between its pieces: so a column first keeps its
// widest piece (a host with its port stays whole), then gives it up a letter
// at a time down to eight letters, with the cells' padding halved, and then
// the room shrinks from eight letters, a letter at a time. Each step is tighter
// than the one before; the first that fits the box is kept. `letters`: the
// widest piece of the table, in letters.
function stepsFor(letters: number): Step[] {
  const caps = Array.from({ length: Math.max(0, letters - 8) }, (_, i) => letters - 1 - i);
  return [
    { pad: 8, room: (w) => `max(${w}px, 8ch)` },
    { pad: 4, room: (w) => `max(${w}px, 8ch)` },
    ...caps.map((cap) => ({ pad: 4, room: (w: number) => `max(min(${w}px, ${cap}ch), 8ch)` })),
    ...Array.from({ length: 9 }, (_, i) => ({ pad: 4, room: () => `${8 - i}ch` })),
  ];
}

// The width of the widest piece of the cell's long runs: each piece is a
// text node of its own, between the run's break points, and a piece broken
// over lines is as wide as its lines together.
function widestPiece(cell: HTMLElement): number {
  let widest = 0;
  for (const run of cell.querySelectorAll(".long-run")) {
    const walker = document.createTreeWalker(run, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(node);
      const width = Array.from(range.getClientRects?.() ?? []).reduce((sum, r) => sum + r.width, 0);
      widest = Math.max(widest, width);
    }
  }
  return Math.ceil(widest);
}

// A table of the assistant's text in a box that scrolls it sideways only as
// a last resort. A cell never gets narrower than its widest whole word: only
// a long run breaks, between its pieces while it can.
export function FitTable({ children }: { children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = box.current!;
    const fit = () => {
      const cells = Array.from(el.querySelectorAll<HTMLElement>("td, th")).filter((c) => c.querySelector(".long-run"));
      const widest = cells.map(widestPiece);
      // Letters of about half the font size: the caps step through the
      // widest piece's width, roughly a letter each.
      const letter = parseFloat(getComputedStyle(el).fontSize) / 2 || 8;
      for (const { pad, room } of stepsFor(Math.ceil(Math.max(0, ...widest) / letter))) {
        el.style.setProperty("--cell-pad", `${pad}px`);
        cells.forEach((c, i) => c.style.setProperty("--run-room", room(widest[i])));
        if (el.scrollWidth <= el.clientWidth) return;
      }
    };
    // The box's width and the table's own (a look's face, fonts arriving);
    // the first report, before the first paint, fits the table as it comes.
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(fit);
    observer?.observe(el);
    observer?.observe(el.firstElementChild!);
    return () => observer?.disconnect();
  }, []);
  return (
    <div ref={box} className="md-table-box">
      <table>{children}</table>
    </div>
  );
}
