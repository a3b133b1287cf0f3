export type Theme = "light" | "dark" | "system";
export type Skin = "lenta" | "blank";

function stored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function store(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Without local storage the choice lasts for this page only.
  }
}

export function readTheme(): Theme {
  const v = stored("qel.theme");
  return v === "light" || v === "dark" ? v : "system";
}

export function readSkin(): Skin {
  return stored("qel.skin") === "blank" ? "blank" : "lenta";
}

export function applyTheme(theme: Theme): void {
  document.documentElement.dataset.theme = theme;
}

export function applySkin(skin: Skin): void {
  document.documentElement.dataset.skin = skin;
}

export function saveTheme(theme: Theme): void {
  store("qel.theme", theme);
  applyTheme(theme);
}

export function saveSkin(skin: Skin): void {
  store("qel.skin", skin);
  applySkin(skin);
}

export const nextTheme = (t: Theme): Theme => (t === "system" ? "light" : t === "light" ? "dark" : "system");

export const themeLabel: Record<Theme, string> = {
  system: "Тема: как в системе",
  light: "Тема: светлая",
  dark: "Тема: тёмная",
};
