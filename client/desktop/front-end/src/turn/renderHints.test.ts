import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../ipc/fakeShell";
import { cachedHints, clearHintsCache, hintsForSessionStart, parseRenderHints } from "./renderHints";

const section = { id: "cause", title: "Причина", fields: ["$.root_cause_class"] };

describe("render hints", () => {
  beforeEach(() => {
    clearHintsCache();
    installFakeShell();
  });

  it.each([
    ["no sections", { field_renderers: {} }],
    ["sections not a list", { sections: {} }],
    ["no valid section", { sections: [{ id: "", title: "x" }, { id: "a" }, { title: "b" }, 7] }],
    ["not an object", "hints"],
  ])("refuses %s", (_, raw) => expect(parseRenderHints(raw)).toBeNull());

  it("keeps valid sections and drops the rest", () => {
    const hints = parseRenderHints({
      sections: [section, { id: "x" }, { id: "e", title: "Доказательства", fields: ["$.evidence[*]", 5], collapsed_by_default: "yes" }],
      field_renderers: { "$.a": "badge", "$.b": 3 },
      empty_state_text: "Пусто",
    });
    expect(hints?.sections.map((s) => s.id)).toEqual(["cause", "e"]);
    expect(hints?.sections[1]).toMatchObject({ fields: ["$.evidence[*]"], collapsedByDefault: false });
    expect(hints?.fieldRenderers).toEqual({ "$.a": "badge" });
    expect(hints?.emptyStateText).toBe("Пусто");
  });

  it("counts renderers left empty as absent", () => {
    expect(parseRenderHints({ sections: [section], field_renderers: { a: 1 } })?.fieldRenderers).toBeUndefined();
  });

  it("keeps at most four distinct examples of 200 characters at most", () => {
    const raw = { sections: [section], example_questions: [" Один ", "x".repeat(201), "Два", "Один", "", 4, "Три"] };
    expect(parseRenderHints(raw)?.exampleQuestions).toEqual(["Один", "Два", "Три"]);
    const five = { sections: [section], example_questions: ["1", "2", "3", "4", "5"] };
    expect(parseRenderHints(five)?.exampleQuestions).toEqual(["1", "2", "3", "4"]);
  });

  it("keeps the last valid hints of a skill when new ones are refused or absent", () => {
    const first = hintsForSessionStart("skill", { sections: [section] });
    expect(hintsForSessionStart("skill", { sections: [] })).toBe(first);
    expect(hintsForSessionStart("skill", null)).toBe(first);
    expect(cachedHints("skill")).toBe(first);
    expect(hintsForSessionStart("", { sections: [section] })).toBeNull();
    expect(hintsForSessionStart("other", undefined)).toBeNull();
  });
});
