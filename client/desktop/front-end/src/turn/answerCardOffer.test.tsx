import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";

describe("an answer that reports a history gap", () => {
  let shell: FakeShell;
  let AnswerCardView: typeof import("./AnswerCardView").AnswerCardView;
  // The recording state lives once per page: each test gets a page of its own.
  beforeEach(async () => {
    vi.resetModules();
    ({ AnswerCardView } = await import("./AnswerCardView"));
    shell = installFakeShell();
    shell.onIpc("qel/collector.status", () => ({ task: { installed: false }, executable_found: true }));
    shell.onIpc("qel/advisory.latest", () => ({ record: null }));
    shell.onIpc("qel/advisory.record", () => ({}));
  });

  it("ends with the recording offer, also without sections, and «Не нужно» records the decision", async () => {
    await act(async () => void render(<AnswerCardView card={{ sections: [], historyGap: true }} />));
    const offer = await screen.findByRole("group", { name: "Включить непрерывную запись?" });
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Не нужно" })));
    expect(offer.isConnected).toBe(false);
    expect(shell.sent.find((e) => e.type === "qel/advisory.record")?.payload).toEqual({ capability: "continuous_collection", decision: "declined" });
  });

  it("draws nothing for an empty card without a gap", async () => {
    const { container } = render(<AnswerCardView card={{ sections: [], historyGap: false }} />);
    expect(container.innerHTML).toBe("");
  });
});
