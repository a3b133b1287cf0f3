import { useEffect, useMemo, useState } from "react";
import { lineDiff } from "./diff";
import { readPage, type Proposal } from "./ops";

// A proposal as lines: a new page as added lines, a change against the
// page's current body (empty when it cannot be read).
export function ProposalDiff({ proposal }: { proposal: Proposal }) {
  const [before, setBefore] = useState("");
  useEffect(() => {
    if (proposal.kind !== "update") return;
    let alive = true;
    readPage(proposal.targetPageId).then(
      (page) => alive && setBefore(page.body),
      () => alive && setBefore(""),
    );
    return () => {
      alive = false;
    };
  }, [proposal.kind, proposal.targetPageId]);
  const after = proposal.body ?? "";
  const lines = useMemo(
    () => (proposal.kind === "create" ? lineDiff("", after) : lineDiff(before, after)),
    [proposal.kind, before, after],
  );
  return (
    <div className="wiki-diff" aria-label={proposal.kind === "create" ? "Новая страница" : "Изменения"}>
      <h4>{proposal.kind === "create" ? "Новая страница" : "Изменения"}</h4>
      <pre>
        {lines.map((l, i) => (
          <div key={i} className={`diff-${l.kind}`}>
            {l.kind === "added" ? "+" : l.kind === "removed" ? "-" : " "}
            {l.text === "" ? " " : l.text}
          </div>
        ))}
      </pre>
    </div>
  );
}
