import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { LimitDialog } from "./LimitDialog";
import { Meter } from "./Meter";
import { applyStatus, initialBilling, triggerHardCap } from "./state";

describe("token meter", () => {
  it.each([
    [initialBilling(), "Лимит токенов (окно 5 ч): использовано 0%, осталось 100%", "осталось ~100%"],
    [
      applyStatus(initialBilling(), { window: "monthly", tokens_used: 9, tokens_limit: 10, percent_used: 96, mode: "normal" }),
      "Лимит токенов (месяц): использовано 96%, осталось 4%",
      "осталось ~4%",
    ],
    [
      applyStatus(initialBilling(), { window: "rolling_5h", tokens_used: 1, tokens_limit: null, percent_used: 50 }),
      "Лимит токенов: без ограничения",
      "без лимита",
    ],
  ])("reads %#", (state, name, text) => {
    render(<Meter state={state} />);
    expect(screen.getByLabelText(name).textContent).toContain(text);
  });
});

describe("limit dialog", () => {
  it("opens the pricing page outside without opener and stays open; Escape dismisses", () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    const onDismiss = vi.fn();
    render(<LimitDialog state={triggerHardCap(initialBilling(), 3601, "rolling_5h")} onDismiss={onDismiss} />);
    expect(screen.getByRole("alertdialog").textContent).toContain("Доступ восстановится примерно через ~2 ч.");
    fireEvent.click(screen.getByRole("button", { name: "Перейти на Velto" }));
    expect(open).toHaveBeenCalledWith(expect.stringMatching(/\/pricing$/), "_blank", "noopener,noreferrer");
    expect(onDismiss).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByRole("alertdialog"), { key: "Escape" });
    expect(onDismiss).toHaveBeenCalledOnce();
  });

  it("says the month for a monthly cap", () => {
    render(<LimitDialog state={triggerHardCap(initialBilling(), null, "monthly")} onDismiss={() => {}} />);
    expect(screen.getByText("Доступ восстановится в начале следующего месяца.")).toBeTruthy();
  });

  it("gives the focus back to what had it when «Понятно, подожду» dismisses it", () => {
    // The limit strikes while the person types; the dialog goes with its button.
    function Host({ capped }: { capped: boolean }) {
      const [dismissed, setDismissed] = useState(false);
      return (
        <>
          <textarea aria-label="Сообщение" />
          {capped && !dismissed && <LimitDialog state={triggerHardCap(initialBilling(), 3601, "rolling_5h")} onDismiss={() => setDismissed(true)} />}
        </>
      );
    }
    const view = render(<Host capped={false} />);
    const box = screen.getByRole("textbox", { name: "Сообщение" });
    box.focus();
    view.rerender(<Host capped />);
    const wait = screen.getByRole("button", { name: "Понятно, подожду" });
    expect(document.activeElement).toBe(wait);
    act(() => void fireEvent.click(wait));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(document.activeElement).toBe(box);
  });
});
