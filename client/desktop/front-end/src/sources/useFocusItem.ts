import { useEffect, useState } from "react";

export const highlightMs = 2_000;

// Once the cards are there: the item's card to the middle of the view, its
// title focused without a second scroll, and a highlight for two seconds.
export function useFocusItem(item: string | undefined, ready: boolean): string | null {
  const [highlighted, setHighlighted] = useState<string | null>(null);
  useEffect(() => {
    if (!item || !ready) return;
    const title = document.getElementById(`item-${item}`);
    if (!title) return;
    title.closest("article")?.scrollIntoView?.({ block: "center" });
    title.focus({ preventScroll: true });
    setHighlighted(item);
    const timer = setTimeout(() => setHighlighted(null), highlightMs);
    return () => clearTimeout(timer);
  }, [item, ready]);
  return highlighted;
}
