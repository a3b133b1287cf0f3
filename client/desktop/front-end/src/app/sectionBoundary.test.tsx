import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { SectionBoundary } from "./SectionBoundary";

describe("section boundary", () => {
  it("a section that fails to draw shows its failure text beside its neighbour, and «Обновить» draws it anew", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let broken = true;
    const Fragile = () => {
      if (broken) throw new TypeError("Cannot read properties of undefined (reading 'period')");
      return <p>Отчёт на месте</p>;
    };
    render(
      <div>
        <p>Соседний раздел</p>
        <SectionBoundary label="Отчёты">
          <Fragile />
        </SectionBoundary>
      </div>,
    );
    expect(screen.getByRole("alert").textContent).toBe("Раздел «Отчёты» не удалось показать. Откройте другой раздел или нажмите «Обновить».");
    expect(screen.getByText("Соседний раздел")).toBeTruthy();
    broken = false;
    await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Обновить" })));
    expect(screen.getByText("Отчёт на месте")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
