import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { SettingsDrawer, type TabId } from "./SettingsDrawer";

// The tabs stand in for themselves: the sources tab asks for one infobase,
// the bases tab shows which one it was given.
vi.mock("../sources/SourcesTab", () => ({
  SourcesTab: ({ onOpenBases }: { onOpenBases: (id: string) => void }) => (
    <button type="button" onClick={() => onOpenBases("erp")}>
      Открыть ERP
    </button>
  ),
}));
vi.mock("../bases/BasesTab", () => ({ BasesTab: ({ focusId }: { focusId?: string }) => <p>фокус: {focusId ?? "нет"}</p> }));
vi.mock("../access/AccessTab", () => ({
  AccessTab: ({ onOpenBases }: { onOpenBases: () => void }) => (
    <button type="button" onClick={onOpenBases}>
      Открыть доступ к базам
    </button>
  ),
}));

function Drawer() {
  const [tab, setTab] = useState<TabId>("sources");
  return <SettingsDrawer tab={tab} onTab={setTab} onClose={() => {}} skin="lenta" theme="system" onSkin={() => {}} onTheme={() => {}} />;
}

const tab = (name: string) => screen.getByRole("tab", { name });

describe("settings drawer", () => {
  it("keeps the infobase focus only until a tab is chosen by hand", () => {
    const ways: Array<[string, () => void]> = [
      ["a click on the tab", () => fireEvent.click(tab("Доступ к базам"))],
      ["the keys of the tab list", () => {
        fireEvent.keyDown(tab("Источники данных"), { key: "End" });
        fireEvent.keyDown(tab("Доступы"), { key: "ArrowUp" });
      }],
      ["the access tab's link", () => {
        fireEvent.click(tab("Доступы"));
        fireEvent.click(screen.getByRole("button", { name: "Открыть доступ к базам" }));
      }],
    ];
    for (const [way, reopen] of ways) {
      const view = render(<Drawer />);
      fireEvent.click(screen.getByRole("button", { name: "Открыть ERP" }));
      expect(screen.getByText("фокус: erp")).toBeTruthy();
      fireEvent.click(tab("Источники данных"));
      if (way !== "a click on the tab") fireEvent.click(tab("Оформление"));
      reopen();
      expect(screen.getByText("фокус: нет"), way).toBeTruthy();
      view.unmount();
    }
  });
});
