import { describe, expect, it } from "vitest";
import { plural } from "./plural";
import { sizeFromBytes, sizeFromMb } from "./number";
import { dateTimeText } from "./dateText";

const records = ["запись", "записи", "записей"] as const;

describe("plural", () => {
  it.each([
    [0, "записей"],
    [1, "запись"],
    [2, "записи"],
    [4, "записи"],
    [5, "записей"],
    [11, "записей"],
    [12, "записей"],
    [14, "записей"],
    [21, "запись"],
    [22, "записи"],
    [25, "записей"],
    [101, "запись"],
    [111, "записей"],
    [-3, "записи"],
  ])("%i → %s", (n, form) => expect(plural(n, records)).toBe(form));
});

describe("sizes", () => {
  it.each([
    [512, "512 МБ"],
    [1536, "1,5 ГБ"],
    [20480, "20 ГБ"],
    [10496, "10,3 ГБ"],
    [1024, "1 ГБ"],
    [2560, "2,5 ГБ"],
    [1126.4, "1,1 ГБ"],
    [204800, "200 ГБ"],
  ])("%f MB → %s", (mb, text) => expect(sizeFromMb(mb)).toBe(text));

  it("counts bytes in binary megabytes", () => expect(sizeFromBytes(2_097_152)).toBe("2 МБ"));
});

describe("date-time text", () => {
  it("shows an unparsable text unchanged", () => expect(dateTimeText("вчера")).toBe("вчера"));
  it("shows the local day and clock", () => {
    const d = new Date(2026, 0, 5, 7, 3);
    expect(dateTimeText(d.toISOString())).toBe("05.01.2026 07:03");
    expect(dateTimeText(d.toISOString(), true)).toBe("05.01.2026");
  });
});
