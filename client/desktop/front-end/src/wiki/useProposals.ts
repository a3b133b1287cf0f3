// The pending proposals and the current bodies of the pages they change.
import { useCallback, useEffect, useRef, useState } from "react";
import { errText } from "../ipc/log";
import { listProposals, readPage, type Proposal } from "./ops";

export type ProposalList = {
  proposals: Proposal[];
  loading: boolean;
  // A list was read at least once: the count means something.
  known: boolean;
  error: string | null;
  // Current body of each page an update proposal targets, once read.
  bodies: ReadonlyMap<string, string>;
  reload: () => Promise<void>;
};

export function useProposals(): ProposalList {
  const [proposals, setProposals] = useState<Proposal[]>([]);
  const [loading, setLoading] = useState(false);
  const [known, setKnown] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [bodies, setBodies] = useState<ReadonlyMap<string, string>>(new Map());
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const reload = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const list = await listProposals("pending");
      if (alive.current) (setProposals(list), setKnown(true));
    } catch (err) {
      // The previous list stays.
      if (alive.current) setError(errText(err));
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);

  // Bodies are read again whenever the list changes; reads of an older list are dropped.
  useEffect(() => {
    let current = true;
    const ids = [...new Set(proposals.filter((p) => p.kind === "update").map((p) => p.targetPageId))];
    setBodies(new Map());
    for (const id of ids)
      readPage(id).then(
        (page) => current && setBodies((b) => new Map(b).set(id, page.body)),
        () => current && setBodies((b) => new Map(b).set(id, "")),
      );
    return () => {
      current = false;
    };
  }, [proposals]);

  return { proposals, loading, known, error, bodies, reload };
}
