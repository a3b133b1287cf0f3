import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { Button } from "./Button";
import { trapTab } from "./focusTrap";

type Props = {
  title: string;
  body: ReactNode;
  cancelLabel: string;
  confirmLabel: string;
  onCancel: () => void;
  onConfirm: () => void;
  testIdPrefix: string;
  confirmDisabled?: boolean;
};

export function AlertDialog(props: Props) {
  const titleId = useId();
  const bodyId = useId();
  const cancel = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  // Taken while rendering, before «Отмена» takes the focus.
  const [opener] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  // Closed, it gives the focus back to its opener; one gone or disabled by
  // then hands it to the modal panel around, whose Escape then closes it.
  useEffect(() => {
    cancel.current?.focus();
    const around = box.current?.parentElement?.closest<HTMLElement>("[role='dialog']") ?? null;
    return () => {
      if (opener?.isConnected) opener.focus();
      if (document.activeElement !== opener && around?.isConnected) around.focus();
    };
  }, [opener]);
  return (
    <div className="backdrop" data-testid={`${props.testIdPrefix}-backdrop`} onClick={props.onCancel}>
      <div
        ref={box}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={bodyId}
        className="dialog"
        data-testid={props.testIdPrefix}
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            props.onCancel();
          } else trapTab(e);
        }}
      >
        <h2 id={titleId} className="dialog-title">
          {props.title}
        </h2>
        <div id={bodyId} className="dialog-body">
          {props.body}
        </div>
        <div className="dialog-actions">
          <Button ref={cancel} variant="ghost" onClick={props.onCancel} data-testid={`${props.testIdPrefix}-cancel`}>
            {props.cancelLabel}
          </Button>
          <Button
            className="btn-danger"
            onClick={props.onConfirm}
            disabled={props.confirmDisabled}
            data-testid={`${props.testIdPrefix}-confirm`}
          >
            {props.confirmLabel}
          </Button>
        </div>
      </div>
    </div>
  );
}
