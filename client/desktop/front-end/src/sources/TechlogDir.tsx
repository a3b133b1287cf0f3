import { useState } from "react";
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
  const open = editing || (lastSummary?.includes(proposalFailed) ?? false);
  return (
    <div className="techlog-dir">
      <p>Каталог журнала: {directory ?? "не указан"}</p>
      {open ? (
        <TechlogDirForm
          save={setTechlogDir}
          initialPath={directory ?? ""}
          onSaved={() => {
            setEditing(false);
            onSaved();
          }}
        />
      ) : (
        <Button size="sm" variant="ghost" disabled={checking} onClick={() => setEditing(true)}>
          Изменить путь
        </Button>
      )}
    </div>
  );
}
