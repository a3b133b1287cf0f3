import { describe, expect, it } from "vitest";
import { baseLabel, chatBasesOf } from "./baseChoices";

describe("chat base choices", () => {
  it("takes named entries in order, drops duplicates and matches the chat base without case", () => {
    const bases = chatBasesOf({
      infobases: [
        { id: " erp ", name: " Бухгалтерия ", purpose: "рабочая" },
        { id: "", name: "без id" },
        { id: "erp", name: "дубль" },
        { id: "zup", name: "" },
        "junk",
      ],
      chat_infobase_id: "ERP",
    });
    expect(bases).toEqual({
      choices: [
        { id: "erp", label: "Бухгалтерия (рабочая)" },
        { id: "zup", label: "zup" },
      ],
      profileBase: "erp",
    });
    expect(baseLabel(bases.choices, "ZUP")).toBe("zup");
    expect(baseLabel(bases.choices, "other")).toBe("other");
  });

  it("has no chat base when the id matches no choice", () => {
    expect(chatBasesOf({ infobases: [{ id: "a" }], chat_infobase_id: "b" }).profileBase).toBeNull();
    expect(chatBasesOf(undefined)).toEqual({ choices: [], profileBase: null });
  });
});
