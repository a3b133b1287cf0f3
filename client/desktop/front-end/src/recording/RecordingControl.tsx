import { useRef, type MouseEvent, type RefObject } from "react";
import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { useFocusHandover } from "../widgets/focusHandover";
import { declinedText, errorText, explanation, offerNote, offerTitle } from "./texts";
import { useRecording } from "./useRecording";

export function RecordingControl() {
  const r = useRecording();
  const { view } = r;
  // «Включить» and «Выключить» take each other's place, and «Включить» the
  // declined offer's.
  const enableButton = useRef<HTMLButtonElement>(null);
  const disableButton = useRef<HTMLButtonElement>(null);
  const handOver = useFocusHandover();
  const pressed = (action: () => void, instead: RefObject<HTMLButtonElement>) => (e: MouseEvent<HTMLButtonElement>) => {
    handOver(e.currentTarget, () => instead.current);
    action();
  };
  return (
    <div className="recording-control">
      <p>Непрерывная запись: {view.line}</p>
      <div className="wizard-actions">
        {view.install && !view.offer && (
          <Button ref={enableButton} size="sm" inactive={r.busy} onClick={pressed(r.enable, disableButton)}>
            Включить
          </Button>
        )}
        {view.remove && (
          <Button ref={disableButton} size="sm" variant="ghost" inactive={r.busy} onClick={pressed(r.disable, enableButton)}>
            Выключить
          </Button>
        )}
      </div>
      {r.busy && <p role="status">Выполняю… может понадобиться подтвердить права.</p>}
      {r.error && <Alert>{errorText(r.error)}</Alert>}
      {view.offer && <Offer enable={pressed(r.enable, disableButton)} decline={pressed(r.decline, enableButton)} busy={r.busy} />}
      {view.declined && <p className="muted">{declinedText(view.install)}</p>}
      {!view.on && !view.offer && !view.declined && <p className="muted">{explanation}</p>}
    </div>
  );
}

type Press = (e: MouseEvent<HTMLButtonElement>) => void;

export function Offer({ enable, decline, busy }: { enable: Press; decline: Press; busy: boolean }) {
  return (
    <div role="group" aria-label={offerTitle} className="panel recording-offer">
      <h4>{offerTitle}</h4>
      <p className="muted">{offerNote}</p>
      <div className="wizard-actions">
        <Button size="sm" inactive={busy} onClick={enable}>
          Включить
        </Button>
        <Button size="sm" variant="ghost" inactive={busy} onClick={decline}>
          Не нужно
        </Button>
      </div>
    </div>
  );
}
