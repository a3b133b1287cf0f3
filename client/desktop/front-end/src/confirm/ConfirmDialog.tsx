import { useState } from "react";
import { AlertDialog } from "../widgets/AlertDialog";
import { Button } from "../widgets/Button";
import { TechlogDirForm } from "../widgets/TechlogDirForm";
import type { ConfirmationQueue, ConfirmationRequest } from "./queue";

const defaultTitle = "Подтвердить разрушительную операцию";

function Body({ request, choosing, onChoose, onPick }: {
  request: ConfirmationRequest;
  choosing: boolean;
  onChoose: () => void;
  onPick: (path: string) => void;
}) {
  return (
    <>
      {!request.title && (
        <p className="confirm-header">
          <span className="badge">{request.mcp_id}</span> <code>{request.tool_name}</code>
        </p>
      )}
      <p>{request.human_summary}</p>
      {request.techlog_dir !== undefined &&
        (choosing ? (
          <TechlogDirForm
            initialPath={request.techlog_dir}
            initialError={request.techlog_dir_error}
            submitLabel="Выбрать"
            save={async (path) => {
              onPick(path);
              return { updated: true };
            }}
            onSaved={() => {}}
          />
        ) : (
          <Button variant="ghost" size="sm" onClick={onChoose}>
            Выбрать другой каталог
          </Button>
        ))}
      {request.side_effects.length > 0 && (
        <div className="side-effects">
          <span>Что произойдёт:</span>
          <div role="group" aria-label="Побочные эффекты">
            {request.side_effects.map((e) => (
              <span key={e} className="badge">
                {e}
              </span>
            ))}
          </div>
        </div>
      )}
    </>
  );
}

function Dialog({ queue, request }: { queue: ConfirmationQueue; request: ConfirmationRequest }) {
  const [chose, setChose] = useState(false);
  const choosing = request.techlog_dir !== undefined && (chose || request.techlog_dir_error !== undefined);
  return (
    <AlertDialog
      title={request.title ?? defaultTitle}
      body={<Body request={request} choosing={choosing} onChoose={() => setChose(true)} onPick={(p) => queue.answer(false, p)} />}
      cancelLabel="Отмена"
      confirmLabel="Подтвердить"
      onCancel={() => queue.answer(false)}
      onConfirm={() => queue.answer(true)}
      testIdPrefix="destructive-confirm"
      confirmDisabled={choosing}
    />
  );
}

export function ConfirmDialog({ queue }: { queue: ConfirmationQueue }) {
  const { current, notice } = queue.view;
  return (
    <>
      {current && <Dialog key={current.request_id} queue={queue} request={current} />}
      {!current && notice && (
        <div role="alert" className="alert alert-warning toast">
          <span>{notice}</span>
          <Button variant="link" size="sm" onClick={() => queue.dismissNotice()}>
            Закрыть
          </Button>
        </div>
      )}
    </>
  );
}
