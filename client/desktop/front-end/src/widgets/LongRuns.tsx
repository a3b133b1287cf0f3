import { Children, cloneElement, Fragment, isValidElement, type ReactElement, type ReactNode } from "react";

// Longer than any ordinary word, code or date: such a run with no break in
// it may break anywhere, the rest of a cell wraps only between words.
const longRun = /(\S{25,})/;
// A path, an address, an identifier: a long run breaks after these first,
// and before a port (a colon before a digit).
export const runSeparators = /(?<=[/\\\-_.?&=])(?=.)|(?<=:)(?=\d)/;

// The pieces of a long run, each ending with its separator.
export const runPieces = (run: string): string[] => run.split(runSeparators);

// A table cell's text: a long unbroken run wraps inside its column instead
// of widening the table, at its separators where it has them; the column
// keeps its longest ordinary word.
export function LongRuns({ text }: { text: string }) {
  return (
    <>
      {text.split(longRun).map((part, i) =>
        i % 2 === 1 ? (
          <span key={i} className="long-run">
            {runPieces(part).map((piece, j) => (
              <Fragment key={j}>
                {j > 0 && <wbr />}
                {piece}
              </Fragment>
            ))}
          </span>
        ) : (
          part
        ),
      )}
    </>
  );
}

// The same for a cell's children: their texts, and the texts inside links,
// code and emphasis, every element kept as it is.
export function longRunsOf(children: ReactNode): ReactNode {
  return Children.map(children, (child) => {
    if (typeof child === "string") return <LongRuns text={child} />;
    if (!isValidElement(child)) return child;
    const inner = (child as ReactElement<{ children?: ReactNode }>).props.children;
    return inner === undefined ? child : cloneElement(child as ReactElement<{ children?: ReactNode }>, undefined, longRunsOf(inner));
  });
}
