import { useState } from "react";
import { errText, log } from "../ipc/log";
import { userErrorText } from "../ipc/requestError";
import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { refreshText } from "./index";
import { refreshInfobases } from "./ops";

export function InfobaseList({ onCollected }: { onCollected?: () => void }) {
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<{ text: string; ok: boolean } | null>(null);
  const collect = async () => {
    setRunning(true);
    setResult(null);
    try {
      const answer = await refreshInfobases();
      setResult(refreshText(answer));
      if (answer.updated) onCollected?.();
    } catch (err) {
      log.warn("infobases: profile.refresh_infobases failed", { err: errText(err) });
      setResult({ text: `Список баз не собран: ${userErrorText(err)}.`, ok: false });
    } finally {
      setRunning(false);
    }
  };
  return (
    <div className="infobase-list">
      <Button size="sm" inactive={running} onClick={collect}>
        Собрать список баз
      </Button>
      {running && <p role="status">Спрашиваю кластер и сервер 1С — это может занять до минуты.</p>}
      {result && (result.ok ? <p role="status">{result.text}</p> : <Alert tone="warning">{result.text}</Alert>)}
    </div>
  );
}
