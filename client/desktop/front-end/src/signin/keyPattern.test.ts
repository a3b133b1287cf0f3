import { describe, expect, it } from "vitest";
import { isAccessKey } from "./keyPattern";

const id8 = "abcd_-12";
const secret32 = "A".repeat(30) + "_-";

describe("access key", () => {
  it.each([
    [`${id8}.${secret32}`, true],
    [`${id8.slice(1)}.${secret32}`, false],
    [`${id8}.${secret32.slice(1)}`, false],
    [` ${id8}.${secret32}`, false],
    [`${id8}.${secret32} `, false],
    [`${id8}.${secret32}.x`, false],
    [`${id8}${secret32}`, false],
    [`abcd+123.${secret32}`, false],
    [`${"x".repeat(20)}.${"y".repeat(60)}`, true],
  ])("%s → %s", (key, ok) => expect(isAccessKey(key)).toBe(ok));
});
