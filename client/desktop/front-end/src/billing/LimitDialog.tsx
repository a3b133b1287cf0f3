import { useEffect, useId, useRef, useState } from "react";
import { pricingUrl } from "../build";
import { Button } from "../widgets/Button";
import { trapTab } from "../widgets/focusTrap";
import { retryText, type BillingState } from "./state";

export function LimitDialog({ state, onDismiss }: { state: BillingState; onDismiss: () => void }) {
  const titleId = useId();
  const textId = useId();
  const wait = useRef<HTMLButtonElement>(null);
  // It opens by itself over whatever had the focus, and gives it back there
  // when dismissed: the page would otherwise keep it.
  const [before] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  useEffect(() => {
    wait.current?.focus();
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, [before]);
  const monthly = state.monthly.mode === "hard_cap";
  const text = monthly
    ? "Доступ восстановится в начале следующего месяца."
    : `Доступ восстановится примерно через ~${retryText(state.retryAfter)}.`;
  return (
    <div className="backdrop" onClick={onDismiss}>
      <div
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={textId}
        className="dialog"
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            onDismiss();
          } else trapTab(e);
        }}
      >
        <h2 id={titleId} className="dialog-title">
          Лимит на текущий период исчерпан
        </h2>
        <p id={textId}>{text}</p>
        <p className="muted">
          Чтобы продолжить без ожидания, переходите на тариф «Velto» — там лимиты выше и восстановление быстрее.
        </p>
        <div className="dialog-actions">
          <Button ref={wait} onClick={onDismiss}>
            Понятно, подожду
          </Button>
          <Button variant="ghost" onClick={() => window.open(pricingUrl, "_blank", "noopener,noreferrer")}>
            Перейти на Velto
          </Button>
        </div>
      </div>
    </div>
  );
}
