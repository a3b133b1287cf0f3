import { useLayoutEffect, useRef, type ReactNode } from "react";

// Letters a line a column with a long run keeps while the table fits.
const fullRoom = 8;

// A table of the assistant's text in a box that scrolls it sideways only as
// a last resort. Each column with a long run keeps room for `fullRoom`
// letters a line; in a table that would not fit its box so, that room
// shrinks a letter at a time until it fits. A cell never gets narrower than
// its widest whole word: only the run breaks anywhere.
export function FitTable({ children }: { children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = box.current!;
    const fit = () => {
      for (let room = fullRoom; room >= 0; room--) {
        el.style.setProperty("--run-room", `${room}ch`);
        if (el.scrollWidth <= el.clientWidth) return;
      }
    };
    fit();
    // The box's width and the table's own (a look's face, fonts arriving).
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
