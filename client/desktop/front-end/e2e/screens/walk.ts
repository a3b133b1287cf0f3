// Moving through the window as a person does: the wheel over a section and
// the keys, never a scripted scroll; and the store files changed between steps.
import { spawnSync } from "node:child_process";
import { expect } from "vitest";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { collectedMonth, type Collected } from "../program/collected";

export const themes = ["light", "dark"] as const;

// The top bar's button steps through the themes; the page stays open.
export async function withTheme(page: Page, theme: (typeof themes)[number]): Promise<void> {
  const wanted = theme === "light" ? "Тема: светлая" : "Тема: тёмная";
  for (let i = 0; i < 3 && (await page.getByRole("button", { name: wanted }).count()) === 0; i++)
    await page.getByRole("button", { name: /^Тема: / }).click();
  await page.getByRole("button", { name: wanted }).waitFor();
}

// The look is chosen in the settings' «Оформление», as a person does.
export async function withSkin(page: Page, skin: "Лента" | "Бланк"): Promise<void> {
  await page.getByRole("button", { name: "Настройки" }).click();
  const settings = page.getByRole("dialog", { name: "Настройки" });
  await settings.getByRole("tab", { name: "Оформление" }).click();
  await settings.getByRole("radio", { name: skin }).check();
  await page.keyboard.press("Escape");
  await settings.waitFor({ state: "detached" });
}

// The frame never scrolls: the sections and panels scroll inside it.
export async function frameInPlace(page: Page): Promise<void> {
  expect((await page.locator(".top-bar").boundingBox())!.y).toBe(0);
  expect(await page.evaluate(() => [document.scrollingElement!.scrollTop, document.querySelector(".app")!.scrollTop])).toEqual([0, 0]);
}

// Whole inside the visible part of the panel that scrolls it.
export async function shownWhole(target: Locator, area: Locator): Promise<boolean> {
  const [box, view] = [await target.boundingBox(), (await area.boundingBox())!];
  return box !== null && box.y >= view.y && box.y + box.height <= view.y + view.height;
}

// Wheel steps over `area`, up or down, until `target` is on the screen; a
// step leaves room for the whole target, so it cannot be stepped over.
export async function wheelTo(page: Page, area: Locator, target: Locator): Promise<void> {
  const box = (await area.boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + Math.min(box.height / 2, 300));
  const step = async () => {
    const [view, place] = [(await area.boundingBox())!, await target.boundingBox()];
    const above = (place?.y ?? Infinity) < view.y;
    const length = Math.min(400, Math.max(100, view.height - (place?.height ?? 0) - 20));
    await page.mouse.wheel(0, above ? -length : length);
    return false;
  };
  await expect.poll(async () => (await shownWhole(target, area)) || (await step()), { timeout: 30_000, interval: 100 }).toBe(true);
}

// Диагностика's `period` read again after the store changed: another period
// first, since choosing the period shown asks nothing. `loaded` waits for the
// screen to finish its answer.
export async function readPeriodAfresh(page: Page, period: string, loaded: () => Promise<void>): Promise<void> {
  const choose = (name: string) => page.getByRole("group", { name: "Период" }).getByRole("button", { name });
  await wheelTo(page, page.locator("section.diagnostics"), choose(period));
  await choose(period === "Сутки" ? "Неделя" : "Сутки").click();
  await loaded();
  await choose(period).click();
  await loaded();
}

// The day strip read afresh, as when the window is shown again: on its own it
// reads the store once a minute, and a step may change the store in between.
export async function readStripAfresh(page: Page): Promise<void> {
  await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
}

// The statements go in on standard input: a planted history outgrows an argument.
export function sqlite(file: string, statement: string): string {
  const done = spawnSync("sqlite3", ["-bail", "-cmd", ".timeout 5000", file], { input: statement, encoding: "utf8" });
  if (done.status !== 0) throw new Error(`sqlite3: ${done.stderr}`);
  return done.stdout.trim();
}

// The button of the navigation that opens the section `name`.
export function sectionButton(page: Page, name: string): Locator {
  return page.getByRole("navigation", { name: "Навигация" }).getByRole("button", { name, exact: true });
}

// Saves the report the reports screen shows under `name`.
export async function saveReport(screen: Locator, name: string): Promise<void> {
  await screen.getByRole("button", { name: "Сохранить отчёт" }).click();
  const form = screen.getByRole("form", { name: "Сохранение отчёта" });
  await form.getByRole("textbox").fill(name);
  await form.getByRole("button", { name: "Сохранить" }).click();
  await screen.getByText(`Отчёт сохранён: «${name}».`).waitFor({ timeout: 60_000 });
}

// Saves the report the reports screen shows under `name` and opens the saved copy.
export async function saveAndOpen(screen: Locator, name: string): Promise<void> {
  await saveReport(screen, name);
  await screen.getByRole("button", { name: "Сохранённые ▾" }).click();
  await screen.getByRole("region", { name: "Сохранённые отчёты" }).getByRole("button", { name, exact: true }).click();
}

// The report of `period` (else the one shown) saved under `name` and opened
// pinned, ready to print at 1280 px; the print dialog is counted, never opened.
export async function openSavedForPrint(page: Page, name: string, period?: string): Promise<Locator> {
  await page.setViewportSize({ width: 1280, height: 720 });
  await sectionButton(page, "Отчёты").click();
  const screen = page.locator("section.reports");
  if (period) await screen.getByRole("group", { name: "Период" }).getByRole("button", { name: period }).click();
  await screen.getByText(/^Готов/).first().waitFor({ timeout: 60_000 });
  // A saved report prints at once, with no conclusion asked of the assistant first.
  await saveAndOpen(screen, name);
  await screen.getByRole("status").filter({ hasText: "цифры закреплены" }).waitFor();
  await page.evaluate(() => {
    (window as any).printed = 0;
    window.print = () => void (window as any).printed++;
  });
  return screen;
}

// A moment as the program's writers note it: kind, level, source, seconds
// ago, title, details and infobase.
export type NotedMoment = readonly [string, string, string, number, string, string, string | null];

// A collected month whose two infobases bear `names`, its store holding `moments` too.
export async function collectedWith(names: readonly [string, string], moments: readonly NotedMoment[]): Promise<Collected> {
  const collected = await collectedMonth();
  sqlite(join(collected.data, "qel.db"), `UPDATE profile SET extra_json = json_set(extra_json, '$.infobases[0].name', '${names[0]}', '$.infobases[1].name', '${names[1]}');`);
  const rows = moments.map(([kind, level, source, ago, title, details, infobase]) =>
    `('${kind}', '${level}', '${source}', strftime('%s', 'now') - ${ago}, '${title}', '${details}', ${infobase ? `'${infobase}'` : "NULL"})`);
  sqlite(collected.store, `INSERT INTO moments (kind, level, source, ts, title, details, infobase) VALUES ${rows.join(", ")};`);
  return collected;
}
