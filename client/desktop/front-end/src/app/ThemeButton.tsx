import { MonitorIcon, MoonIcon, SunIcon } from "../widgets/icons";
import { nextTheme, themeLabel, type Theme } from "./appearance";

export function ThemeButton({ theme, onTheme }: { theme: Theme; onTheme: (t: Theme) => void }) {
  const label = themeLabel[theme];
  return (
    <button type="button" className="icon-button" title={label} aria-label={label} onClick={() => onTheme(nextTheme(theme))}>
      {theme === "system" ? <MonitorIcon /> : theme === "light" ? <SunIcon /> : <MoonIcon />}
    </button>
  );
}
