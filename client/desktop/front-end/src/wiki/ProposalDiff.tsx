import { useMemo } from "react";
import { lineDiff } from "./diff";
import type { Proposal } from "./ops";

// A proposal as lines: a new page as added lines, a change against the
// page's current body (empty while unknown or unreadable).
// Lines in blocks the browser lays out only when scrolled to: a diff of two
// long pages is thousands of lines in a box a few hundred pixels high.
const chunkLines = 100;
const chunks = <T,>(lines: T[]) =>
  Array.from({ length: Math.ceil(lines.length / chunkLines) }, (_, i) => lines.slice(i * chunkLines, (i + 1) * chunkLines));

export function ProposalDiff({ proposal, before }: { proposal: Proposal; before: string }) {
  const creates = proposal.kind === "create";
  const after = proposal.body ?? "";
  const lines = useMemo(() => lineDiff(creates ? "" : before, after), [creates, before, after]);
  const heading = creates ? "Новая страница" : "Изменения";
  return (
    <div className="wiki-diff" aria-label={heading} data-testid="wiki-diff">
      <h4>{heading}</h4>
      <pre>
        {chunks(lines).map((chunk, c) => (
          <span key={c} className="diff-chunk" style={{ containIntrinsicBlockSize: `auto ${chunk.length * 1.5}em` }}>
            {chunk.map((l, i) => (
              <div key={i} className={`diff-${l.kind}`}>
                <span className="diff-mark">{l.kind === "added" ? "+" : l.kind === "removed" ? "-" : " "}</span>
                {l.text === "" ? " " : l.text}
              </div>
            ))}
          </span>
        ))}
      </pre>
    </div>
  );
}
