import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../ipc/fakeShell";
import { KbUpdateBadge } from "./KbUpdateBadge";
import type { Proposal } from "./ops";
import { ProposalDiff } from "./ProposalDiff";

describe("knowledge-base update badge", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
    shell.onIpc("qel/kb.has_pending_update", () => ({ pending: true }));
  });

  it("hides at once when pressed and comes back when the acknowledgement fails", async () => {
    let answer: () => unknown = () => {
      throw { code: "QEL_E_INTERNAL", message: "нет" };
    };
    shell.onIpc("qel/kb.acknowledge_update", () => answer());
    await act(async () => void render(<KbUpdateBadge />));
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "База знаний обновилась" })));
    expect(screen.getByRole("button", { name: "База знаний обновилась" })).toBeTruthy();
    answer = () => ({});
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "База знаний обновилась" })));
    expect(screen.queryByRole("button", { name: "База знаний обновилась" })).toBeNull();
  });

  it("shows on the window event", async () => {
    shell.onIpc("qel/kb.has_pending_update", () => ({ pending: false }));
    await act(async () => void render(<KbUpdateBadge />));
    expect(screen.queryByRole("button", { name: "База знаний обновилась" })).toBeNull();
    await act(async () => shell.emit("qel://kb_update_available", {}));
    expect(screen.getByRole("button", { name: "База знаний обновилась" })).toBeTruthy();
  });
});

describe("proposal diff", () => {
  it.each([
    ["update", "a\nb\nc", [" a", "-b", "+B", " c"]],
    ["create", "a\nb\nc", ["+a", "+B", "+c"]],
  ])("marks the lines of an %s", async (kind, before, lines) => {
    const proposal = { id: "1", kind, targetPageId: "p1", body: "a\nB\nc" } as Proposal;
    await act(async () => void render(<ProposalDiff proposal={proposal} before={before} />));
    expect(screen.getByRole("heading").textContent).toBe(kind === "create" ? "Новая страница" : "Изменения");
    expect([...document.querySelectorAll(".wiki-diff pre div")].map((d) => d.textContent)).toEqual(lines);
  });
});
