// Executor calls of the knowledge-base view; each answer is checked for its shape.
import { request } from "../ipc/client";
import { replyShapeError } from "../ipc/requestError";

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === "string";
const textOrNull = (v: unknown) => v === null || isText(v);

async function payloadOf(type: string, payload: Obj): Promise<Obj> {
  const p = (await request(type, payload)).payload;
  return isObj(p) ? p : {};
}

export type ProposalStatus = "pending" | "applied" | "rejected" | "expired";

export type Proposal = {
  id: string;
  kind: string;
  targetPageId: string;
  status: string;
  guard: "protected" | "destructive" | null;
  important: boolean;
  pageProtected: boolean;
  createdAt: string;
  significance: string;
  confidence: string;
  title: string | null;
  body: string | null;
};

export type Page = {
  id: string;
  title: string;
  body: string;
  layer: string;
  status: string;
  tags: string[];
  isProtected: boolean;
  version: number;
  updatedAt: string;
  timeline: string;
};

function contentText(diff: unknown, key: string): string | null {
  if (!isObj(diff) || !isObj(diff.content)) return null;
  const v = diff.content[key];
  return isText(v) ? v : null;
}

function readProposal(item: unknown, type: string): Proposal {
  if (!isObj(item)) throw replyShapeError(type);
  const ok =
    isText(item.id) && isText(item.proposal_kind) && isText(item.target_page_id) && isText(item.status) &&
    (item.guard_reason === null || item.guard_reason === "protected" || item.guard_reason === "destructive") &&
    typeof item.important === "boolean" && typeof item.page_protected === "boolean" && isText(item.created_at);
  if (!ok) throw replyShapeError(type);
  return {
    id: item.id as string,
    kind: item.proposal_kind as string,
    targetPageId: item.target_page_id as string,
    status: item.status as string,
    guard: item.guard_reason as Proposal["guard"],
    important: item.important as boolean,
    pageProtected: item.page_protected as boolean,
    createdAt: item.created_at as string,
    significance: isText(item.significance) ? item.significance : "",
    confidence: isText(item.confidence) ? item.confidence : "",
    title: contentText(item.diff, "title"),
    body: contentText(item.diff, "body_compiled"),
  };
}

export async function listProposals(status: ProposalStatus): Promise<Proposal[]> {
  const type = "qel/wiki.list_proposals";
  const p = await payloadOf(type, { status });
  if (!Array.isArray(p.proposals)) throw replyShapeError(type);
  return p.proposals.map((item) => readProposal(item, type));
}

export async function readPage(pageId: string): Promise<Page> {
  const type = "qel/wiki.read";
  const page = (await payloadOf(type, { page_id: pageId })).page;
  const ok =
    isObj(page) && isText(page.id) && isText(page.title) && isText(page.body_compiled) && isText(page.layer) &&
    isText(page.status) && Array.isArray(page.tags) && page.tags.every(isText) && typeof page.protected === "boolean" &&
    typeof page.version === "number" && isText(page.updated_at) && textOrNull(page.last_validated);
  if (!ok) throw replyShapeError(type);
  return {
    id: page.id as string,
    title: page.title as string,
    body: page.body_compiled as string,
    layer: page.layer as string,
    status: page.status as string,
    tags: page.tags as string[],
    isProtected: page.protected as boolean,
    version: page.version as number,
    updatedAt: page.updated_at as string,
    timeline: isText(page.body_timeline) ? page.body_timeline : "",
  };
}

export async function setProtected(pageId: string, value: boolean): Promise<boolean> {
  const type = "qel/wiki.toggle_protected";
  const p = await payloadOf(type, { page_id: pageId, protected: value });
  if (p.success !== true || typeof p.protected !== "boolean") throw replyShapeError(type);
  return p.protected;
}

export type Applied = { pageId: string; changeId: number };

export async function applyProposal(proposalId: string, confirmLargeDeletion: boolean): Promise<Applied> {
  const type = "qel/wiki.apply_proposal";
  const payload: Obj = { proposal_id: proposalId };
  if (confirmLargeDeletion) payload.confirm_large_deletion = true;
  const p = await payloadOf(type, payload);
  if (!isText(p.page_id) || typeof p.change_id !== "number") throw replyShapeError(type);
  return { pageId: p.page_id, changeId: p.change_id };
}

export async function rejectProposal(proposalId: string, reason: string): Promise<void> {
  const type = "qel/wiki.reject_proposal";
  const payload: Obj = { proposal_id: proposalId };
  // A reason of blanks is sent as typed; only an empty one is left out.
  if (reason !== "") payload.reason = reason;
  const p = await payloadOf(type, payload);
  if (p.success !== true) throw replyShapeError(type);
}

export async function undoChange(changeId: number): Promise<string | null> {
  const type = "qel/wiki.undo_change";
  const p = await payloadOf(type, { change_id: changeId });
  if (p.success !== true || !(p.restored_page_id === undefined || isText(p.restored_page_id))) throw replyShapeError(type);
  return (p.restored_page_id as string | undefined) ?? null;
}

export type LintFinding = { check: string; pageId: string; detail: string };

// The window event's payload; anything not of that shape is dropped.
export function readFindings(payload: unknown): LintFinding[] {
  if (!Array.isArray(payload)) return [];
  return payload.flatMap((f) =>
    isObj(f) && isText(f.check) && isText(f.page_id) && isText(f.detail) ? [{ check: f.check, pageId: f.page_id, detail: f.detail }] : [],
  );
}
