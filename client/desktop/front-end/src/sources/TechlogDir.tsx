import { useEffect, useRef, useState } from "react";
import { request } from "../ipc/client";
import { Button } from "../widgets/Button";
import { TechlogDirForm } from "../widgets/TechlogDirForm";

async function setTechlogDir(path: string): Promise<{ updated: boolean; detail?: string }> {
  const p = ((await request("qel/profile.set_techlog_dir", { path })).payload ?? {}) as Record<string, unknown>;
  if (typeof p.updated !== "boolean") throw new Error("ответ исполнителя без признака записи");
  return { updated: p.updated, detail: typeof p.detail === "string" ? p.detail : undefined };
}

const proposalFailed = "не удалось предложить каталог журнала";

type Props = { directory: string | null; checking: boolean; lastSummary: string | null; onSaved: () => void };

export function TechlogDir({ directory, checking, lastSummary, onSaved }: Props) {
  const [editing, setEditing] = useState(false);
  // The form goes away under the focus once saved: «Изменить путь» takes it back.
  const [saved, setSaved] = useState(false);
  const change = useRef<HTMLButtonElement>(null);
  const open = editing || (lastSummary?.includes(proposalFailed) ?? false);
  useEffect(() => {
    if (!saved || open) return;
    change.current?.focus();
    setSaved(false);
  }, [saved, open]);
  return (
    <div className="techlog-dir">
      <p>Каталог журнала: {directory ?? "не указан"}</p>
      {open ? (
        <TechlogDirForm
          save={setTechlogDir}
          initialPath={directory ?? ""}
          onSaved={() => {
            setEditing(false);
            setSaved(true);
            onSaved();
          }}
        />
      ) : (
        <Button ref={change} size="sm" variant="ghost" inactive={checking} onClick={() => setEditing(true)}>
          Изменить путь
        </Button>
      )}
    </div>
  );
}
