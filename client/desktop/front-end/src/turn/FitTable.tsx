import { useLayoutEffect, useRef, type ReactNode } from "react";

// Each step a table that does not fit its box takes, tighter and tighter:
// first the cells' side padding halves, then the room a column with a long
// run keeps shrinks from eight letters a line, a letter at a time.
const steps = [
  { pad: 8, room: 8 },
  ...Array.from({ length: 9 }, (_, i) => ({ pad: 4, room: 8 - i })),
];

// A table of the assistant's text in a box that scrolls it sideways only as
// a last resort. A cell never gets narrower than its widest whole word: only
// a long run breaks anywhere.
export function FitTable({ children }: { children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = box.current!;
    const fit = () => {
      for (const { pad, room } of steps) {
        el.style.setProperty("--cell-pad", `${pad}px`);
        el.style.setProperty("--run-room", `${room}ch`);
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
