import type { AccessContext } from "../bases/context";

// The executor's setup needs: items, their steps and parts, and the changes made.
type Obj = Record<string, unknown>;

export type Base = {
  id: string;
  name: string;
  db_name: string | null;
  db_server: string | null;
  state: string;
  summary: string;
  step_id: string | null;
  chat_only: boolean;
  own_credentials_missing: boolean;
  db_name_missing: boolean;
};
export type Item = {
  id: string;
  title: string;
  state: string;
  summary: string;
  step_ids: string[];
  bases: Base[];
  techlog: { checking: boolean; directory: string | null } | null;
  can_collect_bases: boolean;
};
export type Step = {
  id: string;
  title: string;
  why: string;
  cost: string;
  action: Obj | null;
  rights: { description: string; asks_password: boolean };
  what_changes: string[];
  how_to_undo: string;
  how_to_verify: string;
};
export type Change = { id: number; step_id: string; target: string; state: string; applied_at: string };
export type Needs = { items: Item[]; steps: Step[]; changes: Change[] };
export type Part = { step: Step; base: Base | null };

const s = (v: unknown) => (typeof v === "string" ? v : "");
const sOrNull = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);
const list = (v: unknown): Obj[] => (Array.isArray(v) ? v.filter((x): x is Obj => typeof x === "object" && x !== null) : []);

export function readNeeds(p: Obj): Needs {
  const items = list(p.items).map((i): Item => {
    const t = typeof i.techlog === "object" && i.techlog !== null ? (i.techlog as Obj) : null;
    return {
      id: s(i.id),
      title: s(i.title),
      state: s(i.state),
      summary: s(i.summary),
      step_ids: Array.isArray(i.step_ids) ? i.step_ids.filter((x): x is string => typeof x === "string") : [],
      bases: list(i.bases).map((b) => ({
        id: s(b.id),
        name: s(b.name) || s(b.id),
        db_name: sOrNull(b.db_name),
        db_server: sOrNull(b.db_server),
        state: s(b.state),
        summary: s(b.summary),
        step_id: sOrNull(b.step_id),
        chat_only: b.chat_only === true,
        own_credentials_missing: b.own_credentials_missing === true,
        db_name_missing: b.db_name_missing === true,
      })),
      techlog: t ? { checking: t.checking === true, directory: sOrNull(t.directory) } : null,
      can_collect_bases: i.can_collect_bases === true,
    };
  });
  const steps = list(p.steps).map((st): Step => {
    const r = typeof st.rights === "object" && st.rights !== null ? (st.rights as Obj) : {};
    return {
      id: s(st.id),
      title: s(st.title),
      why: s(st.why),
      cost: s(st.cost),
      action: typeof st.action === "object" && st.action !== null ? (st.action as Obj) : null,
      rights: { description: s(r.description), asks_password: r.asks_password === true },
      what_changes: Array.isArray(st.what_changes) ? st.what_changes.map(String) : [],
      how_to_undo: s(st.how_to_undo),
      how_to_verify: s(st.how_to_verify),
    };
  });
  // The journal row's id is an integer; a change without one is not shown.
  const changes = list(p.changes)
    .filter((c) => Number.isSafeInteger(c.id))
    .map((c) => ({ id: c.id as number, step_id: s(c.step_id), target: s(c.target), state: s(c.state), applied_at: s(c.applied_at) }));
  return { items, steps, changes };
}

export const itemStateTexts: Record<string, string> = {
  enabled: "включено",
  needs_enable: "нужно включить",
  unavailable: "недоступно",
  declined: "отказ",
};

export const baseLabel = (b: Base) =>
  b.db_name ? `${b.name} (база данных ${b.db_name}${b.db_server ? ` на ${b.db_server}` : ""})` : b.name;

export function partsOf(item: Item, steps: Step[]): Part[] {
  return item.step_ids.flatMap((id): Part[] => {
    const step = steps.find((st) => st.id === id);
    if (!step) return [];
    const bases = item.bases.filter((b) => b.step_id === id);
    return bases.length > 0 ? bases.map((base) => ({ step, base })) : [{ step, base: null }];
  });
}

// "<имя базы>" in an instruction stands for the database name, with "]" doubled.
export const substitute = (text: string, base: Base | null) =>
  base?.db_name ? text.split("<имя базы>").join(base.db_name.split("]").join("]]")) : text;

export const changesOf = (item: Item, changes: Change[]) => changes.filter((c) => item.step_ids.includes(c.step_id));

export const applicable = (parts: Part[], changes: Change[]) =>
  parts.filter((p) => p.step.action !== null && !changes.some((c) => c.step_id === p.step.id && c.target === (p.base?.id ?? "")));

// A quick re-read replaces only the items it names.
export function mergeQuick(old: Needs, quick: Needs): Needs {
  return {
    items: old.items.map((i) => quick.items.find((q) => q.id === i.id) ?? i),
    steps: quick.steps,
    changes: quick.changes,
  };
}

// Where the infobase's own access decides whether the data can be read.
export function offersAccessLink(itemId: string, b: Base, ctx: AccessContext | null): boolean {
  if (itemId === "bsp_export") return true;
  if (itemId !== "query_store") return false;
  if (b.chat_only || b.own_credentials_missing) return true;
  const own = ctx?.bases.find((x) => x.id === b.id);
  if (own && (own.dbUser !== null || own.passwordOnly || own.userOnly)) return true;
  const host = ctx?.profile.db_server ?? null;
  return b.db_server !== null && (host === null || b.db_server.toLowerCase() !== host.toLowerCase());
}
