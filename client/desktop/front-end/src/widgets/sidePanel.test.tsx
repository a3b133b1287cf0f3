import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { AlertDialog } from "./AlertDialog";
import { SidePanel } from "./SidePanel";

function Page() {
  const [open, setOpen] = useState(false);
  const [asking, setAsking] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Открыть панель
      </button>
      <button type="button">За панелью</button>
      {open && (
        <SidePanel label="Панель" className="drawer" onClose={() => setOpen(false)}>
          <button type="button">Первая</button>
          <button type="button" onClick={() => setAsking(true)}>
            Последняя
          </button>
          <label>
            <input type="radio" name="look" defaultChecked /> Бланк
          </label>
          <label>
            <input type="radio" name="look" /> Лента
          </label>
          {asking && (
            <AlertDialog title="Точно?" body="" cancelLabel="Нет" confirmLabel="Да" onCancel={() => setAsking(false)} onConfirm={() => {}} testIdPrefix="ask" />
          )}
        </SidePanel>
      )}
    </>
  );
}

describe("side panel", () => {
  it("takes the focus, keeps Tab inside, closes on Escape and gives the focus back to its opener", async () => {
    render(<Page />);
    const opener = screen.getByRole("button", { name: "Открыть панель" });
    opener.focus();
    await act(async () => void fireEvent.click(opener));
    const panel = screen.getByRole("dialog", { name: "Панель" });
    expect(panel.contains(document.activeElement)).toBe(true);

    // Of a radio group Tab stops only at the checked radio: past it the focus wraps.
    screen.getByRole("radio", { name: "Бланк" }).focus();
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Первая" }));
    fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(screen.getByRole("radio", { name: "Бланк" }));

    // Escape in a question asked inside answers the question only.
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Последняя" })));
    fireEvent.keyDown(screen.getByRole("alertdialog"), { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByRole("dialog", { name: "Панель" })).toBeTruthy();

    await act(async () => void fireEvent.keyDown(screen.getByRole("button", { name: "Первая" }), { key: "Escape" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});
