// A control that goes away once its press has done its work (an offer
// declined, a login erased) would drop the focus to the page, where Tab
// starts again from the top and Escape no longer reaches the panel around
// it. Armed by the press, the handover gives the focus to what took the
// control's place, else to the next control of its panel that is still
// there, else to the one before it.
import { useCallback, useLayoutEffect, useRef } from "react";
import { tabStops } from "./focusTrap";

type Armed = { control: HTMLElement; instead?: () => HTMLElement | null; after: HTMLElement[]; before: HTMLElement[] };

// The outermost panel around the control: a panel nested in it (an offer,
// a block of the access tab) may go away with the control.
function panelOf(control: HTMLElement): HTMLElement | null {
  let panel = control.parentElement;
  for (let el = control.parentElement; el; el = el.parentElement) {
    if (el.matches('[role="dialog"], [role="tabpanel"], .panel')) panel = el;
  }
  return panel;
}

export function useFocusHandover(): (control: HTMLElement, instead?: () => HTMLElement | null) => void {
  const armed = useRef<Armed | null>(null);
  // After every render of the owner: the control may have gone in it.
  useLayoutEffect(() => {
    const a = armed.current;
    if (!a || a.control.isConnected) return;
    armed.current = null;
    // The person has already gone on elsewhere.
    if (document.activeElement && document.activeElement !== document.body) return;
    const target = a.instead?.() ?? [...a.after, ...a.before].find((el) => el.isConnected && !(el as HTMLButtonElement).disabled);
    target?.focus();
  });
  return useCallback((control, instead) => {
    const panel = panelOf(control);
    const stops = panel ? tabStops(panel) : [];
    const at = stops.indexOf(control);
    armed.current = { control, instead, after: stops.slice(at + 1), before: stops.slice(0, Math.max(0, at)).reverse() };
  }, []);
}
