import type { ReactNode } from "react";
import { BrandMark, SettingsIcon } from "../widgets/icons";
import type { Theme } from "./appearance";
import { ThemeButton } from "./ThemeButton";

type Props = {
  theme: Theme;
  onTheme: (t: Theme) => void;
  environment?: string | null;
  actions?: ReactNode;
  settingsOpen?: boolean;
  onSettings?: () => void;
};

export function TopBar({ theme, onTheme, environment, actions, settingsOpen = false, onSettings }: Props) {
  return (
    <header className="top-bar">
      <div className="brand">
        <BrandMark />
        <span>1С Кел</span>
      </div>
      {environment && (
        <span className="environment" title={environment}>
          {environment}
        </span>
      )}
      <div className="top-actions">
        {actions}
        <ThemeButton theme={theme} onTheme={onTheme} />
        <button
          type="button"
          className="icon-button"
          title="Настройки"
          aria-label="Настройки"
          aria-expanded={settingsOpen}
          disabled={!onSettings}
          onClick={onSettings}
        >
          <SettingsIcon />
        </button>
      </div>
    </header>
  );
}
