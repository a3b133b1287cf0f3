import { describe, expect, it } from "vitest";
import { isNewer } from "./version";

describe("isNewer", () => {
  it.each([
    ["0.3.10", "0.3.9", true],
    ["0.4.0-beta", "0.3.8", true],
    ["1.0.0-rc1", "0.3.8", true],
    ["0.3.8", "0.3.8", false],
    ["0.3.8", "0.3.8.0", false],
    ["0.3.8.1", "0.3.8", true],
    ["0.3.7", "0.3.8", false],
    ["latest", "0.3.8", false],
    [" 0.4.0+build5 ", "0.3.8", true],
    ["0.4.x", "0.3.8", false],
    ["", "0.3.8", false],
  ])("%s over %s → %s", (offered, current, newer) => expect(isNewer(offered, current)).toBe(newer));
});
