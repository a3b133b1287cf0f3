import { useState } from "react";
import { setInfobaseDb } from "../bases/ops";
import { errText, log } from "../ipc/log";
import { userErrorText } from "../ipc/requestError";
import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { Field } from "../wizard/Field";
import type { Base } from "./needs";

export function DbNameForm({ base, onSaved }: { base: Base; onSaved: () => void }) {
  const [name, setName] = useState(base.db_name ?? "");
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    setRunning(true);
    setError(null);
    try {
      const answer = await setInfobaseDb({ infobase_id: base.id, db_name: name.trim() });
      if (answer.updated) onSaved();
      else setError(answer.detail || "Имя базы данных не записалось.");
    } catch (err) {
      log.warn("profile.set_infobase_db failed", { infobase_id: base.id, err: errText(err) });
      setError(`Имя базы данных не записалось: ${userErrorText(err)}`);
    } finally {
      setRunning(false);
    }
  };
  return (
    <div className="inline-form">
      <Field label="Имя базы данных" value={name} onChange={setName} />
      <Button size="sm" disabled={name.trim() === ""} inactive={running} onClick={save}>
        Записать
      </Button>
      {error && <Alert>{error}</Alert>}
    </div>
  );
}
