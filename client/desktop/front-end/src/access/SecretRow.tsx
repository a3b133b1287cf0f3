import { useId } from "react";
import type { PurposeRecord } from "../credentials/purposes";
import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { statusTexts } from "./rows";
import type { AccessState } from "./useAccess";

type Props = { row: PurposeRecord; access: AccessState; title?: string; withHint?: boolean };

export function SecretRow({ row, access, title = row.title, withHint = true }: Props) {
  const id = useId();
  const state = access.rows[row.purpose];
  const input = {
    id,
    value: state.draft,
    autoComplete: "off",
    onChange: (e: { target: { value: string } }) => access.edit(row.purpose, e.target.value),
  };
  return (
    <section className="secret-row" aria-label={title}>
      <div className="secret-head">
        <h4>{title}</h4>
        <span className={`badge ${state.status === "set" ? "" : "badge-warning"}`}>{statusTexts[state.status]}</span>
      </div>
      {withHint && <p className="hint muted">{row.hint}</p>}
      <div className="field">
        <label htmlFor={id}>{row.newLabel}</label>
        {row.multiline ? <textarea rows={3} className="mono" spellCheck={false} {...input} /> : <input type="password" {...input} />}
      </div>
      <Button size="sm" inactive={state.draft.trim() === "" || access.saving} onClick={() => access.save(row)}>
        Сохранить
      </Button>
      {state.step ? (
        <p role="status" className="muted">
          {access.stepText(state.step)}
        </p>
      ) : state.result ? (
        state.result.ok ? (
          <p role="status">{state.result.text}</p>
        ) : (
          <Alert>{state.result.text}</Alert>
        )
      ) : null}
    </section>
  );
}
