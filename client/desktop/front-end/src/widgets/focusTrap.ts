import type { KeyboardEvent } from "react";

const focusable = "button, [href], input, select, textarea, summary, [tabindex]:not([tabindex='-1'])";

// What Tab itself stops at: not disabled, hidden or taken out of the order
// (a roving tab list leaves its other tabs at -1), not inside a closed
// details, and of a radio group only its checked radio, or its first.
function reachable(el: HTMLElement, box: HTMLElement): boolean {
  if ((el as HTMLButtonElement).disabled || el.tabIndex < 0 || el.closest("[hidden]")) return false;
  const details = el.parentElement?.closest("details");
  if (details && !details.open && !(el.tagName === "SUMMARY" && el.parentElement === details)) return false;
  if (el instanceof HTMLInputElement && el.type === "radio" && el.name !== "") {
    const group = Array.from(box.querySelectorAll<HTMLInputElement>("input[type='radio']")).filter((r) => r.name === el.name);
    const checked = group.find((r) => r.checked);
    return checked ? checked === el : group[0] === el;
  }
  return true;
}

// Chromium stops Tab at a box that scrolls and holds nothing Tab reaches
// itself, such as a long diff's <pre>.
function focusableScroller(el: HTMLElement): boolean {
  if (el.hasAttribute("tabindex") || el.closest("[hidden]")) return false;
  const style = getComputedStyle(el);
  const scrolls = (overflow: string) => overflow === "auto" || overflow === "scroll";
  const overflows = (scrolls(style.overflowY) && el.scrollHeight > el.clientHeight) || (scrolls(style.overflowX) && el.scrollWidth > el.clientWidth);
  return overflows && el.querySelector(focusable) === null;
}

// The elements of the box that Tab stops at, in their order.
export function tabStops(box: HTMLElement): HTMLElement[] {
  return Array.from(box.querySelectorAll<HTMLElement>("*")).filter((el) => (el.matches(focusable) ? reachable(el, box) : focusableScroller(el)));
}

// Tab and Shift+Tab cycle among the elements of the box that Tab stops at.
export function trapTab(event: KeyboardEvent<HTMLElement>): void {
  if (event.key !== "Tab") return;
  const box = event.currentTarget;
  const items = tabStops(box);
  if (items.length === 0) return;
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  if (event.shiftKey && (active === first || !items.includes(active as HTMLElement))) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !items.includes(active as HTMLElement))) {
    event.preventDefault();
    first.focus();
  }
}
