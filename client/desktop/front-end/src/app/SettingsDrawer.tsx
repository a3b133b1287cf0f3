import { useRef, useState, type KeyboardEvent } from "react";
import { AccessTab } from "../access/AccessTab";
import { BasesTab } from "../bases/BasesTab";
import { SourcesTab } from "../sources/SourcesTab";
import { AppearanceTab } from "./AppearanceTab";
import type { Skin, Theme } from "./appearance";
import { NormsTab } from "../norms/NormsTab";
import { ReportsTab } from "../reports/ReportsTab";
import { SidePanel } from "../widgets/SidePanel";

export type TabId = "appearance" | "sources" | "thresholds" | "reports" | "bases" | "access";

const tabs: Array<[TabId, string]> = [
  ["appearance", "Оформление"],
  ["sources", "Источники данных"],
  ["thresholds", "Нормы показателей"],
  ["reports", "Отчёты"],
  ["bases", "Доступ к базам"],
  ["access", "Доступы"],
];

export function tabAfterKey(current: TabId, key: string): TabId | null {
  const i = tabs.findIndex(([id]) => id === current);
  const n = tabs.length;
  const index = { Home: 0, End: n - 1, ArrowDown: (i + 1) % n, ArrowUp: (i - 1 + n) % n }[key];
  return index === undefined ? null : tabs[index][0];
}

type Props = {
  tab: TabId;
  focusItem?: string;
  onTab: (t: TabId) => void;
  onClose: () => void;
  skin: Skin;
  theme: Theme;
  onSkin: (s: Skin) => void;
  onTheme: (t: Theme) => void;
};

export function SettingsDrawer({ tab, focusItem, onTab, onClose, ...appearance }: Props) {
  const list = useRef<HTMLDivElement>(null);
  const [basesFocus, setBasesFocus] = useState<string | undefined>();
  const openBase = (id: string) => {
    setBasesFocus(id);
    onTab("bases");
  };
  // A tab chosen by hand is not about one infobase.
  const choose = (t: TabId) => {
    setBasesFocus(undefined);
    onTab(t);
  };
  const onKey = (e: KeyboardEvent) => {
    const next = tabAfterKey(tab, e.key);
    if (!next) return;
    e.preventDefault();
    choose(next);
    list.current?.querySelector<HTMLElement>(`[data-tab="${next}"]`)?.focus();
  };
  const label = tabs.find(([id]) => id === tab)![1];
  return (
    <SidePanel label="Настройки" className="drawer" onClose={onClose}>
        <header className="drawer-head">
          <div>
            <h2>Настройки</h2>
            <p className="muted">Что программа делает на этом компьютере.</p>
          </div>
          <button type="button" className="icon-button" title="Закрыть" aria-label="Закрыть настройки" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="drawer-body">
          <div role="tablist" aria-orientation="vertical" aria-label="Разделы настроек" ref={list} onKeyDown={onKey}>
            {tabs.map(([id, text]) => (
              <button
                key={id}
                type="button"
                role="tab"
                data-tab={id}
                aria-selected={id === tab}
                tabIndex={id === tab ? 0 : -1}
                onClick={() => choose(id)}
              >
                {text}
              </button>
            ))}
          </div>
          <div role="tabpanel" aria-label={label} className="drawer-panel">
            {tab === "appearance" ? (
              <AppearanceTab {...appearance} />
            ) : tab === "sources" ? (
              <SourcesTab focusItem={focusItem} onOpenBases={openBase} />
            ) : tab === "bases" ? (
              <BasesTab focusId={basesFocus} />
            ) : tab === "access" ? (
              <AccessTab onOpenBases={() => choose("bases")} />
            ) : tab === "thresholds" ? (
              <NormsTab />
            ) : (
              <ReportsTab />
            )}
          </div>
        </div>
    </SidePanel>
  );
}
