import { useState } from "react";
import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { useFocusHandover } from "../widgets/focusHandover";
import { BaseChooser } from "./BaseChooser";
import { failureHint } from "./hints";
import { formatValue, shownValue, type Review, type Row } from "./review";

const marks = { found: "✓", failed: "✗", needs_input: "○" };
const badges = { found: "найдено", failed: "не получилось", needs_input: "нужен ввод" };

type Props = {
  review: Review;
  clusterLoginGiven: boolean;
  // What the person typed for a key: a row that found nothing shows it.
  typed: Record<string, string>;
  onEdit: (key: string, value: string) => void;
  onPick: (id: string) => void;
};

// `onClose` names the button that closed the editor: it goes away with it.
function Editor({ row, onSave, onClose }: { row: Row; onSave: (v: string) => void; onClose: (from: HTMLElement) => void }) {
  const [text, setText] = useState(formatValue(row.value));
  return (
    <div className="row-editor">
      <input aria-label={`Значение поля «${row.label}»`} value={text} onChange={(e) => setText(e.target.value)} autoFocus />
      <Button size="sm" onClick={(e) => (onSave(text.trim()), onClose(e.currentTarget))}>
        Сохранить
      </Button>
      <Button size="sm" variant="ghost" onClick={(e) => onClose(e.currentTarget)}>
        Отмена
      </Button>
    </div>
  );
}

export function ReviewTable({ review, clusterLoginGiven, typed, onEdit, onPick }: Props) {
  const [editing, setEditing] = useState<string | null>(null);
  // A closed editor gives the focus back to its row's «исправить».
  const handOver = useFocusHandover();
  const close = (from: HTMLElement) => {
    const fix = from.closest(".review-row")?.querySelector<HTMLElement>(".review-line button");
    handOver(from, () => fix ?? null);
    setEditing(null);
  };
  const groups = [...new Set(review.rows.map((r) => r.group))];
  return (
    <div role="region" aria-label="Подтверждение найденного" className="review">
      {groups.map((g) => (
        <section key={g} aria-label={g} className="review-group">
          <h3>{g}</h3>
          {review.rows
            .filter((r) => r.group === g)
            .map((r) => {
              const hint = r.status === "failed" ? failureHint(r, clusterLoginGiven) : null;
              const shown = shownValue(r) || (typed[r.key]?.trim() ?? "");
              return (
                <div key={r.key} className={`review-row review-${r.status}`}>
                  <div className="review-line">
                    <span aria-hidden="true" className="review-mark">
                      {marks[r.status]}
                    </span>
                    <span className="review-label">{r.label}</span>
                    <span className="review-value mono">{shown === "" ? "—" : shown}</span>
                    <span className={`badge ${r.status === "found" ? "" : "badge-warning"}`}>{badges[r.status]}</span>
                    <button type="button" className="link-like" aria-label={`исправить: ${r.label}`} onClick={() => setEditing(r.key)}>
                      исправить
                    </button>
                  </div>
                  {editing === r.key && <Editor row={r} onSave={(v) => onEdit(r.key, v)} onClose={close} />}
                  {hint && <p className="hint review-hint">{hint}</p>}
                  {r.key === "infobases" && review.infobases.length > 0 && <BaseChooser review={review} onPick={onPick} />}
                </div>
              );
            })}
        </section>
      ))}
    </div>
  );
}

export function ReviewErrors({ hostPort, writeError }: { hostPort: string | null; writeError: string | null }) {
  return (
    <>
      {hostPort && <Alert>{hostPort}</Alert>}
      {writeError && <Alert>{writeError}</Alert>}
    </>
  );
}
