import { useEffect } from "react";
import { copyTrace } from "./debugTrace";

// Ctrl+Shift+L copies the session trace, Ctrl+Shift+D toggles the overlay.
export function useDebugKeys(toggleOverlay: () => void): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || !e.shiftKey) return;
      const key = e.key.toLowerCase();
      if (key === "l") {
        e.preventDefault();
        void copyTrace();
      } else if (key === "d") {
        e.preventDefault();
        toggleOverlay();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [toggleOverlay]);
}
