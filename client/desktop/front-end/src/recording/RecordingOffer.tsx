// The offer a conversation embeds; after a press it answers instead, in
// plain text that takes no focus: the focus goes on to the next control of
// the chat, its message box at the latest.
import { useState, type MouseEvent } from "react";
import { Button } from "../widgets/Button";
import { useFocusHandover } from "../widgets/focusHandover";
import { Offer } from "./RecordingControl";
import { errorText } from "./texts";
import { useRecording } from "./useRecording";

export function RecordingOffer() {
  const r = useRecording();
  const [pressed, setPressed] = useState(false);
  const handOver = useFocusHandover();
  const press = (action: () => void) => (e: MouseEvent<HTMLButtonElement>) => {
    handOver(e.currentTarget);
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
        <Button size="sm" onClick={press(r.enable)}>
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
