import { useEffect, useRef, useState, type ReactNode } from "react";
import { trapTab } from "./focusTrap";

type Props = { label: string; className: string; onClose: () => void; backdropTestId?: string; children: ReactNode };

// A modal side panel: it takes the focus when it opens, keeps Tab inside,
// closes on Escape and hands the focus back to whatever opened it. A dialog
// inside it that answers a key itself marks it handled and the panel stays.
export function SidePanel({ label, className, onClose, backdropTestId, children }: Props) {
  const close = useRef(onClose);
  close.current = onClose;
  const box = useRef<HTMLElement>(null);
  // Taken while rendering: the panel's own content may move the focus in its
  // effects, which run before this one.
  const [opener] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  useEffect(() => {
    if (!box.current?.contains(document.activeElement)) box.current?.focus();
    return () => {
      if (opener?.isConnected) opener.focus();
    };
  }, [opener]);
  // A control that went away under the focus leaves it on the page, out of
  // the panel's reach: Escape closes the panel all the same, unless a dialog
  // of its own is open.
  useEffect(() => {
    const lost = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || document.activeElement !== document.body) return;
      if (box.current?.querySelector("[role='dialog'], [role='alertdialog']")) return;
      e.preventDefault();
      close.current();
    };
    document.addEventListener("keydown", lost);
    return () => document.removeEventListener("keydown", lost);
  }, []);
  return (
    <>
      <div className="drawer-backdrop" data-testid={backdropTestId} onClick={onClose} />
      <aside
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        className={className}
        tabIndex={-1}
        onKeyDown={(e) => {
          if (e.defaultPrevented) return;
          if (e.key === "Escape") {
            e.preventDefault();
            onClose();
          } else trapTab(e);
        }}
      >
        {children}
      </aside>
    </>
  );
}
