import { Children, type ReactNode } from "react";

// Longer than any ordinary word, code or date: such a run with no break in
// it may break anywhere, the rest of a cell wraps only between words.
const longRun = /(\S{25,})/;

// A table cell's text: a long unbroken run wraps inside its column instead
// of widening the table, and the column keeps its longest ordinary word.
export function LongRuns({ text }: { text: string }) {
  return (
    <>
      {text.split(longRun).map((part, i) =>
        i % 2 === 1 ? (
          <span key={i} className="long-run">
            {part}
          </span>
        ) : (
          part
        ),
      )}
    </>
  );
}

// The same for a cell's children: their texts, other elements kept as they are.
export function longRunsOf(children: ReactNode): ReactNode {
  return Children.map(children, (child) => (typeof child === "string" ? <LongRuns text={child} /> : child));
}
