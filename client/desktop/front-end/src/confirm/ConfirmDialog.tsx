import { useState } from "react";
import { AlertDialog } from "../widgets/AlertDialog";
import { Button } from "../widgets/Button";
import { useFocusHandover } from "../widgets/focusHandover";
import { TechlogDirForm } from "../widgets/TechlogDirForm";
import type { ConfirmationQueue, ConfirmationRequest } from "./queue";

const defaultTitle = "Подтвердить разрушительную операцию";
// The service names the tool and the arguments: no control, format
// character or line separator of theirs may hide text or turn the dialog's
// sentences round, so each shows as an escape.
const invisible = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/gu;
const visible = (text: string) =>
  text.replace(invisible, (c) => `\\u{${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}}`);
// A long name must not word the dialog.
const nameShown = 80;
const cut = (text: string) => {
  const shown = visible(text);
  return shown.length > nameShown ? shown.slice(0, nameShown) + "…" : shown;
};
// Longer values are folded: the dialog stays readable, the whole value one click away.
const foldAfter = 120;

function shown(value: unknown): string {
  return visible(typeof value === "string" ? value : JSON.stringify(value));
}

function Argument({ name, value }: { name: string; value: unknown }) {
  const text = shown(value);
  return (
    <div className="confirm-argument">
      <dt>
        <code>{visible(name)}</code>
      </dt>
      <dd>
        {text.length <= foldAfter ? (
          <code>{text}</code>
        ) : (
          <details>
            <summary>
              <code>{text.slice(0, foldAfter)}…</code> <span>({text.length} знаков)</span>
            </summary>
            <pre>{text}</pre>
          </details>
        )}
      </dd>
    </div>
  );
}

function Arguments({ values }: { values: Record<string, unknown> }) {
  const names = Object.keys(values);
  if (names.length === 0) return null;
  return (
    <div className="confirm-arguments">
      <span>С какими данными:</span>
      <dl aria-label="Аргументы вызова">
        {names.map((name) => (
          <Argument key={name} name={name} value={values[name]} />
        ))}
      </dl>
    </div>
  );
}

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
          <span className="badge">{cut(request.mcp_id)}</span> <code>{cut(request.tool_name)}</code>
        </p>
      )}
      <p>{visible(request.human_summary)}</p>
      {request.arguments && <Arguments values={request.arguments} />}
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
                {visible(e)}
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
  const handOver = useFocusHandover();
  return (
    <>
      {current && <Dialog key={current.request_id} queue={queue} request={current} />}
      {!current && notice && (
        <div role="alert" className="alert alert-warning toast">
          <span>{notice}</span>
          <Button variant="link" size="sm" onClick={(e) => (handOver(e.currentTarget), queue.dismissNotice())}>
            Закрыть
          </Button>
        </div>
      )}
    </>
  );
}
