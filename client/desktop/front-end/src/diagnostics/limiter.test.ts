import { describe, expect, it } from "vitest";
import { limiter } from "./limiter";

describe("request limiter", () => {
  it("keeps four tasks in flight and starts the others in order as each ends, failures included", async () => {
    const run = limiter(4);
    const started: number[] = [];
    const finish: Array<(ok: boolean) => void> = [];
    let inFlight = 0;
    let most = 0;
    const results = Array.from({ length: 7 }, (_, i) =>
      run(
        () =>
          new Promise<number>((ok, fail) => {
            started.push(i);
            most = Math.max(most, ++inFlight);
            finish[i] = (good) => (inFlight--, good ? ok(i) : fail(new Error(`task ${i}`)));
          }),
      ).catch((err: Error) => err.message),
    );
    // A few turns of the microtask queue, no timer.
    const settle = async () => {
      for (let i = 0; i < 5; i++) await Promise.resolve();
    };
    await settle();
    expect(started).toEqual([0, 1, 2, 3]);
    finish[1](false);
    await settle();
    expect(started).toEqual([0, 1, 2, 3, 4]);
    for (const i of [0, 2, 3, 4, 5, 6]) {
      await settle();
      finish[i](true);
    }
    expect(await Promise.all(results)).toEqual([0, "task 1", 2, 3, 4, 5, 6]);
    expect(most).toBe(4);
  });
});
