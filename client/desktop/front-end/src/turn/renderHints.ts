import { log } from "../ipc/log";

export type HintSection = {
  id: string;
  title: string;
  fields: string[];
  collapsedByDefault: boolean;
  emptyText?: string;
};

export type RenderHints = {
  sections: HintSection[];
  fieldRenderers?: Record<string, string>;
  exampleQuestions?: string[];
  emptyStateText?: string;
};

const isObj = (v: unknown): v is Record<string, any> => typeof v === "object" && v !== null && !Array.isArray(v);
const nonEmptyText = (v: unknown): v is string => typeof v === "string" && v !== "";

function parseSection(raw: unknown): HintSection | null {
  if (!isObj(raw) || !nonEmptyText(raw.id) || !nonEmptyText(raw.title)) return null;
  return {
    id: raw.id,
    title: raw.title,
    fields: Array.isArray(raw.fields) ? raw.fields.filter((f): f is string => typeof f === "string") : [],
    collapsedByDefault: raw.collapsed_by_default === true,
    emptyText: typeof raw.empty_text === "string" ? raw.empty_text : undefined,
  };
}

function parseRenderers(raw: unknown): Record<string, string> | undefined {
  if (!isObj(raw)) return undefined;
  const entries = Object.entries(raw).filter((e): e is [string, string] => typeof e[1] === "string");
  return entries.length ? Object.fromEntries(entries) : undefined;
}

function parseExamples(raw: unknown): string[] | undefined {
  if (!Array.isArray(raw)) return undefined;
  const kept: string[] = [];
  for (const item of raw) {
    if (typeof item !== "string") continue;
    const text = item.trim();
    if (text === "" || text.length > 200 || kept.includes(text)) continue;
    kept.push(text);
  }
  return kept.slice(0, 4);
}

export function parseRenderHints(raw: unknown): RenderHints | null {
  if (!isObj(raw) || !Array.isArray(raw.sections)) return null;
  const sections = raw.sections.map(parseSection).filter((s): s is HintSection => s !== null);
  if (sections.length === 0) return null;
  return {
    sections,
    fieldRenderers: parseRenderers(raw.field_renderers),
    exampleQuestions: parseExamples(raw.example_questions),
    emptyStateText: typeof raw.empty_state_text === "string" ? raw.empty_state_text : undefined,
  };
}

// Page-wide: the last valid hints of each skill.
const cache = new Map<string, RenderHints>();

export function cachedHints(skillId: string): RenderHints | null {
  return cache.get(skillId) ?? null;
}

export function hintsForSessionStart(skillId: unknown, raw: unknown): RenderHints | null {
  if (!nonEmptyText(skillId)) return null;
  if (raw === undefined || raw === null) return cachedHints(skillId);
  const parsed = parseRenderHints(raw);
  if (!parsed) {
    log.warn("render_hints: кадр не разобран", { skill_id: skillId });
    return cachedHints(skillId);
  }
  cache.set(skillId, parsed);
  return parsed;
}

export function clearHintsCache(): void {
  cache.clear();
}
