import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { declinedText, errorText, explanation, offerNote, offerTitle } from "./texts";
import { useRecording } from "./useRecording";

export function RecordingControl() {
  const r = useRecording();
  const { view } = r;
  return (
    <div className="recording-control">
      <p>Непрерывная запись: {view.line}</p>
      <div className="wizard-actions">
        {view.install && !view.offer && (
          <Button size="sm" inactive={r.busy} onClick={r.enable}>
            Включить
          </Button>
        )}
        {view.remove && (
          <Button size="sm" variant="ghost" inactive={r.busy} onClick={r.disable}>
            Выключить
          </Button>
        )}
      </div>
      {r.busy && <p role="status">Выполняю… может понадобиться подтвердить права.</p>}
      {r.error && <Alert>{errorText(r.error)}</Alert>}
      {view.offer && <Offer enable={r.enable} decline={r.decline} busy={r.busy} />}
      {view.declined && <p className="muted">{declinedText(view.install)}</p>}
      {!view.on && !view.offer && !view.declined && <p className="muted">{explanation}</p>}
    </div>
  );
}

export function Offer({ enable, decline, busy }: { enable: () => void; decline: () => void; busy: boolean }) {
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
