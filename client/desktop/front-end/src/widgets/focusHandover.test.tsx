import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { useFocusHandover } from "./focusHandover";

// A panel whose «Убрать» goes away when pressed; «Вместо» takes its place
// when `replaced`, and «Дальше» follows it.
function Panel({ replaced }: { replaced: boolean }) {
  const [gone, setGone] = useState(false);
  const handOver = useFocusHandover();
  return (
    <div className="panel">
      <button type="button">Перед</button>
      {!gone && (
        <button
          type="button"
          onClick={(e) => {
            handOver(e.currentTarget, () => document.getElementById("instead"));
            setGone(true);
          }}
        >
          Убрать
        </button>
      )}
      {gone && replaced && (
        <button type="button" id="instead">
          Вместо
        </button>
      )}
      <button type="button">Дальше</button>
    </div>
  );
}

describe("the focus after a control that goes away", () => {
  it.each([
    [true, "Вместо"],
    [false, "Дальше"],
  ])("with a control in its place (%s) goes to «%s», never to the page", (replaced, name) => {
    render(<Panel replaced={replaced} />);
    const control = screen.getByRole("button", { name: "Убрать" });
    control.focus();
    act(() => void fireEvent.click(control));
    expect(document.activeElement).toBe(screen.getByRole("button", { name }));
  });
});

// A notice alone in no panel, whose «Закрыть» takes it away; the page goes on after it.
function Notice() {
  const [shown, setShown] = useState(true);
  const handOver = useFocusHandover();
  return (
    <main>
      <button type="button">Раньше</button>
      {shown && (
        <div role="alert">
          <button type="button" onClick={(e) => (handOver(e.currentTarget), setShown(false))}>
            Закрыть
          </button>
        </div>
      )}
      <button type="button">Позже</button>
    </main>
  );
}

describe("the focus after a control alone in no panel", () => {
  it("goes on through the page as Tab would", () => {
    render(<Notice />);
    const close = screen.getByRole("button", { name: "Закрыть" });
    close.focus();
    act(() => void fireEvent.click(close));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Позже" }));
  });
});
