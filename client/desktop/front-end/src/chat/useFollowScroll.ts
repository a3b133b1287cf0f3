import { useEffect, useRef } from "react";

// Keeps the thread at its bottom after a change until the user touches it.
export function useFollowScroll(changeKey: unknown, errorShown: boolean, hasContent: boolean) {
  const area = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLOListElement>(null);
  const error = useRef<HTMLDivElement>(null);
  const following = useRef(false);

  useEffect(() => {
    const box = area.current;
    if (!box) return;
    if (errorShown) {
      following.current = false;
      error.current?.scrollIntoView?.({ block: "end" });
      return;
    }
    if (!hasContent) return;
    following.current = true;
    box.scrollTop = box.scrollHeight;
  }, [changeKey, errorShown, hasContent]);

  useEffect(() => {
    const box = area.current;
    const content = list.current;
    if (!box || !content) return;
    const stop = () => (following.current = false);
    const kinds = ["wheel", "touchmove", "keydown", "pointerdown", "focusin"];
    kinds.forEach((k) => box.addEventListener(k, stop, { passive: true }));
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => {
      if (following.current) box.scrollTop = box.scrollHeight;
    });
    observer?.observe(content);
    return () => {
      kinds.forEach((k) => box.removeEventListener(k, stop));
      observer?.disconnect();
    };
  }, []);

  return { area, list, error };
}
