import { useId, useState } from "react";
import { errText, log } from "../ipc/log";
import { Button } from "./Button";

export type DirSave = (path: string) => Promise<{ updated: boolean; detail?: string }>;

type Props = {
  save: DirSave;
  onSaved: () => void;
  busy?: boolean;
  initialPath?: string;
  initialError?: string;
  submitLabel?: string;
};

export function TechlogDirForm({ save, onSaved, busy = false, initialPath = "", initialError, submitLabel = "Записать" }: Props) {
  const [path, setPath] = useState(initialPath);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(initialError ?? null);
  const inputId = useId();
  const locked = saving || busy;
  const submit = async () => {
    if (path.trim() === "" || locked) return;
    setSaving(true);
    try {
      const outcome = await save(path.trim());
      if (outcome.updated) onSaved();
      else setError(outcome.detail ?? "Каталог не записался.");
    } catch (err) {
      log.error("profile.set_techlog_dir failed", { err: errText(err) });
      setError(`Каталог не записался: ${errText(err)}`);
    } finally {
      setSaving(false);
    }
  };
  return (
    <form
      className="techlog-form"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <label htmlFor={inputId}>Путь к технологическому журналу</label>
      <div className="techlog-row">
        <input
          id={inputId}
          value={path}
          readOnly={locked}
          aria-disabled={locked || undefined}
          aria-invalid={error !== null}
          onChange={(e) => setPath(e.target.value)}
        />
        <Button submit inactive={locked || path.trim() === ""}>
          {submitLabel}
        </Button>
      </div>
      <p className="muted">Объём журнала зависит от нагрузки; файлы хранятся 24 часа.</p>
      {error !== null && <p className="field-error">{error}</p>}
    </form>
  );
}
