import { describe, expect, it } from "vitest";
import { buildAnswerCard, valueText, walkPath } from "./answerCard";
import type { RenderHints } from "./renderHints";

const hints = (over: Partial<RenderHints> = {}): RenderHints => ({
  sections: [{ id: "cause", title: "Причина", fields: ["$.root_cause_class"], collapsedByDefault: false }],
  ...over,
});

describe("value text", () => {
  it.each([
    ["done", true, "да"],
    ["done", false, "нет"],
    ["count", 12, "12"],
    ["root_cause_class", "deadlock", "взаимная блокировка"],
    ["root_cause_class", "brand_new", "brand_new"],
    ["source", ["techlog", "rac"], "технологический журнал, сведения сервера 1С"],
    ["items", [{ a: 1 }, "b"], '{"a":1}, b'],
    ["other", { a: 1 }, '{"a":1}'],
  ])("%s=%j → %s", (key, value, text) => expect(valueText(key, value)).toBe(text));
});

describe("path walking", () => {
  it("fans out over list segments and names the hint path", () => {
    const nodes = walkPath({ evidence: [{ source: "db" }, { source: "rac" }] }, "$.evidence[*].source");
    expect(nodes.map((n) => [n.hintPath, n.value])).toEqual([
      ["$.evidence[*].source", "db"],
      ["$.evidence[*].source", "rac"],
    ]);
  });

  it.each([
    ["evidence[*]", { evidence: "not a list" }],
    ["$.a.b", { a: { b: null } }],
    ["$..a", { b: 1 }],
  ])("finds nothing for %s over %j", (path, result) => expect(walkPath(result, path)).toEqual([]));

  it("accepts a path without the leading $", () => {
    expect(walkPath({ a: { b: 2 } }, "a.b")[0].value).toBe(2);
  });
});

describe("answer card", () => {
  it("shows the section text and the rest in a collapsed extra section", () => {
    const card = buildAnswerCard({ root_cause_class: "deadlock", confidence: "high", history_gap: false }, hints());
    expect(card.sections).toEqual([
      { id: "cause", title: "Причина", collapsed: false, emptyText: undefined, items: [{ key: "scalars", fields: [{ key: "root_cause_class", label: "Класс причины", kind: "text", text: "взаимная блокировка" }] }] },
      { id: "extra", title: "Подробности", collapsed: true, items: [{ key: "scalars", fields: [{ key: "confidence", label: "Уверенность", kind: "text", text: "высокая" }] }] },
    ]);
  });

  it("draws a badge where the renderers say so", () => {
    const card = buildAnswerCard({ root_cause_class: "deadlock", confidence: "high" }, hints({ fieldRenderers: { "$.confidence": "badge" } }));
    expect(card.sections[1].items[0].fields[0]).toMatchObject({ kind: "badge", label: "Уверенность", text: "высокая" });
  });

  it("makes one item per list element with the element's fields", () => {
    const h = hints({ sections: [{ id: "e", title: "Доказательства", fields: ["$.evidence[*]"], collapsedByDefault: true }] });
    const card = buildAnswerCard({ evidence: [{ source: "techlog", snippet: "TLOCK" }, { source: "db", snippet: null }] }, h);
    expect(card.sections).toHaveLength(1);
    expect(card.sections[0].collapsed).toBe(true);
    expect(card.sections[0].items.map((i) => [i.key, i.fields.map((f) => f.text)])).toEqual([
      ["evidence[0]", ["технологический журнал", "TLOCK"]],
      ["evidence[1]", ["база данных"]],
    ]);
  });

  it.each([
    [true, "да", true],
    [false, "нет", undefined],
  ])("marks a badge_warning of %s", (value, text, warning) => {
    const h = hints({ sections: [{ id: "s", title: "S", fields: ["$.flag"], collapsedByDefault: false }], fieldRenderers: { "$.flag": "badge_warning" } });
    const field = buildAnswerCard({ flag: value }, h).sections[0].items[0].fields[0];
    expect(field.text).toBe(text);
    expect(field.warning).toBe(warning);
  });

  it("moves sparklines after the other fields of an item", () => {
    const h = hints({
      sections: [{ id: "s", title: "S", fields: ["$.row"], collapsedByDefault: false }],
      fieldRenderers: { "$.row.series": "sparkline" },
    });
    const fields = buildAnswerCard({ row: { series: "qel-metrics:1:2:3:60", note: "n" } }, h).sections[0].items[0].fields;
    expect(fields.map((f) => f.kind)).toEqual(["text", "sparkline"]);
  });

  it("has no sections for a result of nulls, only the empty-state text", () => {
    const card = buildAnswerCard({ root_cause_class: null }, hints({ emptyStateText: "Ничего не нашлось" }));
    expect(card.sections).toEqual([]);
    expect(card.emptyStateText).toBe("Ничего не нашлось");
  });

  it("keeps a section with its empty text and names the extra section apart", () => {
    const h = hints({
      sections: [
        { id: "a", title: "Подробности", fields: ["$.missing"], collapsedByDefault: false, emptyText: "Нет данных" },
        { id: "b", title: "B", fields: ["$.missing"], collapsedByDefault: false },
      ],
    });
    const card = buildAnswerCard({ other_value: 3, history_gap: true }, h);
    expect(card.sections.map((s) => [s.id, s.title, s.items.length])).toEqual([
      ["a", "Подробности", 0],
      ["extra", "Остальное в ответе", 1],
    ]);
    expect(card.sections[1].items[0].fields[0].label).toBe("Other value");
    expect(card.historyGap).toBe(true);
  });

  it("shows object values as label pairs", () => {
    const h = hints({ sections: [{ id: "s", title: "S", fields: ["$.step_status"], collapsedByDefault: false }], fieldRenderers: { "$.step_status": "pairs" } });
    const field = buildAnswerCard({ step_status: { done: true, mode: "deep", x: null } }, h).sections[0].items[0].fields[0];
    expect(field.pairs).toEqual([
      { label: "Готово", text: "да" },
      { label: "Режим", text: "подробный" },
    ]);
  });
});
