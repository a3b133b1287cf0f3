// The offer a conversation embeds; after a press it answers instead.
import { useState } from "react";
import { Button } from "../widgets/Button";
import { Offer } from "./RecordingControl";
import { errorText } from "./texts";
import { useRecording } from "./useRecording";

export function RecordingOffer() {
  const r = useRecording();
  const [pressed, setPressed] = useState(false);
  const press = (action: () => void) => () => {
    setPressed(true);
    action();
  };
  if (!pressed) return r.view.offer ? <Offer enable={press(r.enable)} decline={press(r.decline)} busy={r.busy} /> : null;
  if (r.busy) return <p role="status">Включаю непрерывную запись… может понадобиться подтвердить права.</p>;
  if (r.error) {
    return (
      <div role="group" aria-label="Запись не включилась" className="panel recording-offer">
        <p>{errorText(r.error)}</p>
        <p>Запись не включилась.</p>
        <Button size="sm" onClick={r.enable}>
          Попробовать ещё раз
        </Button>
      </div>
    );
  }
  return (
    <p role="status">
      {r.consent === "detected"
        ? "Непрерывная запись включена. Её состояние видно на вкладке «Диагностика»."
        : "Хорошо, убираю предложение. Включить запись можно в настройках."}
    </p>
  );
}
