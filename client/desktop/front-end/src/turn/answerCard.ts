// The answer card: a result object laid out by the skill's render hints.
import { clockText, dayText, parseTime } from "../text/dateText";
import { fieldLabel, translatedValue } from "./labels";
import type { RenderHints } from "./renderHints";

export type FieldKind = "badge" | "code" | "markdown" | "datetime" | "sparkline" | "pairs" | "text";

export type CardField = {
  key: string;
  label: string;
  kind: FieldKind;
  text: string;
  warning?: boolean;
  pairs?: Array<{ label: string; text: string }>;
};

export type CardItem = { key: string; fields: CardField[] };
export type CardSection = { id: string; title: string; collapsed: boolean; items: CardItem[]; emptyText?: string };
export type AnswerCard = { sections: CardSection[]; emptyStateText?: string; historyGap: boolean };

type Node = { value: unknown; hintPath: string; key: string };

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function hasValue(result: unknown): result is Record<string, unknown> {
  return isObj(result) && Object.values(result).some((v) => v !== null && v !== undefined);
}

export function valueText(key: string, value: unknown): string {
  if (typeof value === "boolean") return value ? "да" : "нет";
  if (typeof value === "string") return translatedValue(key, value);
  if (typeof value === "number") return String(value);
  if (Array.isArray(value)) return value.map((v) => valueText(key, v)).join(", ");
  return JSON.stringify(value);
}

function datetimeText(key: string, value: unknown): string {
  const d = typeof value === "string" || typeof value === "number" ? parseTime(value) : null;
  return d ? `${dayText(d)} ${clockText(d)}` : valueText(key, value);
}

function kindOf(renderer: string | undefined): FieldKind | null {
  if (!renderer) return null;
  if (renderer.startsWith("badge")) return "badge";
  const named: Record<string, FieldKind> = {
    code_block: "code",
    markdown: "markdown",
    datetime: "datetime",
    sparkline: "sparkline",
  };
  return named[renderer] ?? null;
}

function buildField(key: string, value: unknown, hintPath: string, hints: RenderHints): CardField | null {
  if (value === null || value === undefined) return null;
  const renderer = hints.fieldRenderers?.[hintPath];
  const kind = kindOf(renderer) ?? (isObj(value) ? "pairs" : "text");
  const label = fieldLabel(key);
  if (kind === "pairs") {
    const pairs = Object.entries(value as Record<string, unknown>)
      .filter(([, v]) => v !== null && v !== undefined)
      .map(([k, v]) => ({ label: fieldLabel(k), text: valueText(k, v) }));
    return pairs.length ? { key, label, kind, text: "", pairs } : null;
  }
  const text = kind === "datetime" ? datetimeText(key, value) : valueText(key, value);
  if (text === "") return null;
  const field: CardField = { key, label, kind, text };
  if (renderer === "badge_warning" && value !== false && text !== "нет") field.warning = true;
  return field;
}

function pathSegments(path: string): string[] {
  const rest = path.startsWith("$") ? path.slice(1) : path;
  return rest.split(".").filter((s) => s !== "");
}

export function walkPath(result: unknown, path: string): Node[] {
  let nodes: Node[] = [{ value: result, hintPath: "$", key: "$" }];
  for (const segment of pathSegments(path)) {
    const fans = segment.endsWith("[*]");
    const name = fans ? segment.slice(0, -3) : segment;
    nodes = nodes.flatMap((node): Node[] => {
      if (!isObj(node.value)) return [];
      const value = node.value[name];
      if (value === null || value === undefined) return [];
      const hintPath = `${node.hintPath}.${name}`;
      if (!fans) return [{ value, hintPath, key: name }];
      if (!Array.isArray(value)) return [];
      return value.map((v, i) => ({ value: v, hintPath: `${hintPath}[*]`, key: `${name}[${i}]` }));
    });
    if (nodes.length === 0) return [];
  }
  return nodes;
}

function objectItem(node: Node, hints: RenderHints): CardItem {
  const fields = Object.entries(node.value as Record<string, unknown>)
    .map(([k, v]) => buildField(k, v, `${node.hintPath}.${k}`, hints))
    .filter((f): f is CardField => f !== null);
  const sparklinesLast = [...fields.filter((f) => f.kind !== "sparkline"), ...fields.filter((f) => f.kind === "sparkline")];
  return { key: node.key, fields: sparklinesLast };
}

function lastSegmentName(path: string): string {
  const segments = pathSegments(path);
  return (segments[segments.length - 1] ?? "$").replace(/\[\*\]$/, "");
}

function buildSection(section: RenderHints["sections"][number], result: unknown, hints: RenderHints): CardSection | null {
  const items: CardItem[] = [];
  const scalars: CardField[] = [];
  for (const path of section.fields) {
    for (const node of walkPath(result, path)) {
      if (isObj(node.value) && !hints.fieldRenderers?.[node.hintPath]) {
        items.push(objectItem(node, hints));
      } else {
        const field = buildField(lastSegmentName(path), node.value, node.hintPath, hints);
        if (field) scalars.push(field);
      }
    }
  }
  if (scalars.length) items.unshift({ key: "scalars", fields: scalars });
  if (items.length === 0 && section.emptyText === undefined) return null;
  return { id: section.id, title: section.title, collapsed: section.collapsedByDefault, items, emptyText: section.emptyText };
}

function extraSection(result: Record<string, unknown>, hints: RenderHints): CardSection | null {
  const covered = new Set(["history_gap"]);
  for (const s of hints.sections) for (const p of s.fields) {
    const first = pathSegments(p)[0];
    if (first) covered.add(first.replace(/\[\*\]$/, ""));
  }
  const fields = Object.entries(result)
    .filter(([k, v]) => !covered.has(k) && v !== null && v !== undefined)
    .map(([k, v]) => buildField(k, v, `$.${k}`, hints))
    .filter((f): f is CardField => f !== null);
  if (fields.length === 0) return null;
  const title = hints.sections.some((s) => s.title === "Подробности") ? "Остальное в ответе" : "Подробности";
  return { id: "extra", title, collapsed: true, items: [{ key: "scalars", fields }] };
}

export function buildAnswerCard(result: unknown, hints: RenderHints): AnswerCard {
  const historyGap = isObj(result) && result.history_gap === true;
  if (!hasValue(result)) return { sections: [], emptyStateText: hints.emptyStateText, historyGap };
  const sections = hints.sections
    .map((s) => buildSection(s, result, hints))
    .filter((s): s is CardSection => s !== null);
  const extra = extraSection(result, hints);
  if (extra) sections.push(extra);
  return { sections, emptyStateText: hints.emptyStateText, historyGap };
}
