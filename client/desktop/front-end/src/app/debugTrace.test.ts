import { describe, expect, it } from "vitest";
import { traceFacts } from "./debugTrace";

describe("trace facts for the debug overlay", () => {
  const frames = [
    { direction: "in", msg_id: "m1", session_id: "s1" },
    { direction: "out", msg_id: "m2", session_id: "s2" },
    { direction: "out", msg_id: "m3", session_id: "" },
  ];

  it.each([
    ["a list of frames", JSON.stringify(frames)],
    ["an object with frames", JSON.stringify({ frame_count: 3, frames })],
  ])("reads %s newest first", (_, text) => {
    expect(traceFacts(text)).toEqual({ sessionId: "s2", lastServerMsg: "m1", redeploy: false });
  });

  it.each([["not json"], ['{"frames": 3}'], ["42"]])("gives nothing for %s", (text) => {
    expect(traceFacts(text)).toMatchObject({ sessionId: null, lastServerMsg: null });
  });

  it("notes a redeploy only when both markers are present", () => {
    expect(traceFacts('[{"kind":"protocol.error","reason":"resume_position_not_found"}]').redeploy).toBe(true);
    expect(traceFacts('[{"kind":"protocol.error"}]').redeploy).toBe(false);
  });
});
