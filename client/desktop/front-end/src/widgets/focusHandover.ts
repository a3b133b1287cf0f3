// A control that goes away once its press has done its work (an offer
// declined, a login erased) would drop the focus to the page, where Tab
// starts again from the top and Escape no longer reaches the panel around
// it. Armed by the press, the handover gives the focus to what took the
// control's place, else to the next control of its panel that is still
// there, else to the one before it; a control outside every closed panel
// (a banner, a notice, the chat) goes on through the page as Tab would.
import { useCallback, useLayoutEffect, useRef } from "react";
import { tabStops } from "./focusTrap";

type Armed = { control: HTMLElement; instead?: () => HTMLElement | null; after: HTMLElement[]; before: HTMLElement[] };

// Panels the focus never leaves by a hand-over: a dialog, a tab, a screen.
const closed = '[role="dialog"], [role="tabpanel"], .panel';

// The outermost panel around the control: a panel nested in it (an offer,
// a block of the access tab) may go away with the control. A named section
// counts too: the chat is one, and its message box follows every answer.
function panelOf(control: HTMLElement): HTMLElement | null {
  let panel = control.parentElement;
  for (let el = control.parentElement; el; el = el.parentElement) {
    if (el.matches(`${closed}, section[aria-label]`)) panel = el;
  }
  return panel;
}

// The panel's stops after the control and before it, nearest first. The
// control may be a box that Tab does not stop at (a form that goes away
// whole): its own stops are neither.
function around(control: HTMLElement, panel: HTMLElement | null): Pick<Armed, "after" | "before"> {
  const stops = (panel ? tabStops(panel) : []).filter((el) => !control.contains(el));
  const follows = (el: HTMLElement) => (control.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
  return { after: stops.filter(follows), before: stops.filter((el) => !follows(el)).reverse() };
}

export function useFocusHandover(): (control: HTMLElement, instead?: () => HTMLElement | null) => void {
  const armed = useRef<Armed | null>(null);
  // After every render of the owner: the control may have gone in it.
  useLayoutEffect(() => {
    const a = armed.current;
    if (!a || a.control.isConnected) return;
    // The person has already gone on elsewhere.
    if (document.activeElement && document.activeElement !== document.body) {
      armed.current = null;
      return;
    }
    const target = a.instead?.() ?? [...a.after, ...a.before].find((el) => el.isConnected && !(el as HTMLButtonElement).disabled);
    // What takes the control's place may come a step later (a banner that
    // shows only a line while it works); till then the hand-over waits.
    if (!target && a.instead) return;
    armed.current = null;
    target?.focus();
  });
  return useCallback((control, instead) => {
    const panel = panelOf(control);
    const near = around(control, panel);
    const page = panel?.closest(closed) ? { after: [], before: [] } : around(control, document.body);
    armed.current = { control, instead, after: [...near.after, ...near.before, ...page.after], before: page.before };
  }, []);
}
