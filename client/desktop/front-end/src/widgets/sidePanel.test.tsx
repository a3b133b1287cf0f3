import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { AlertDialog } from "./AlertDialog";
import { Button } from "./Button";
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
  it("keeps a scroller that Tab stops at inside the loop", () => {
    render(
      <SidePanel label="Разбор" className="drawer" onClose={() => {}}>
        <button type="button">Закрыть</button>
        <pre data-testid="diff" style={{ overflowY: "auto" }}>
          длинная правка
        </pre>
        <button type="button">Принять</button>
      </SidePanel>,
    );
    const diff = screen.getByTestId("diff");
    Object.defineProperty(diff, "scrollHeight", { value: 900 });
    Object.defineProperty(diff, "clientHeight", { value: 300 });
    // The test's document cannot focus a <pre>: it stands in as the focused element.
    const focused = vi.spyOn(document, "activeElement", "get").mockReturnValue(diff);
    try {
      // The browser moves the focus on from the scroller itself: the trap keeps out of its way.
      expect(fireEvent.keyDown(diff, { key: "Tab" })).toBe(true);
      expect(fireEvent.keyDown(diff, { key: "Tab", shiftKey: true })).toBe(true);
    } finally {
      focused.mockRestore();
    }
    const accept = screen.getByRole("button", { name: "Принять" });
    accept.focus();
    fireEvent.keyDown(accept, { key: "Tab" });
    expect(document.activeElement?.textContent).toBe("Закрыть");
  });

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

    // Escape in a question asked inside answers the question only, and the
    // focus goes back to the button that asked it.
    const asker = screen.getByRole("button", { name: "Последняя" });
    asker.focus();
    await act(async () => void fireEvent.click(asker));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Нет" }));
    await act(async () => void fireEvent.keyDown(screen.getByRole("alertdialog"), { key: "Escape" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByRole("dialog", { name: "Панель" })).toBeTruthy();
    expect(document.activeElement).toBe(asker);

    await act(async () => void fireEvent.keyDown(document.activeElement!, { key: "Escape" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("closes on Escape when a control went away under the focus, but not under a question of its own", async () => {
    render(<Page />);
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Открыть панель" })));
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Последняя" })));
    // The focus on the page itself: a question open inside keeps the panel.
    (document.activeElement as HTMLElement).blur();
    await act(async () => void fireEvent.keyDown(document.body, { key: "Escape" }));
    expect(screen.getByRole("dialog", { name: "Панель" })).toBeTruthy();
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Нет" })));
    (document.activeElement as HTMLElement).blur();
    expect(document.activeElement).toBe(document.body);
    await act(async () => void fireEvent.keyDown(document.body, { key: "Escape" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

});

describe("an inactive button", () => {
  it("keeps the focus and refuses a press", () => {
    const pressed = vi.fn();
    render(
      <Button inactive onClick={pressed}>
        Проверяю…
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Проверяю…" });
    button.focus();
    fireEvent.click(button);
    expect([pressed.mock.calls.length, button.getAttribute("aria-disabled"), document.activeElement === button]).toEqual([0, "true", true]);
  });
});
