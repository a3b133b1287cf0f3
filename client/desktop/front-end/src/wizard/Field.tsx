import { useId, type ReactNode } from "react";

type Props = {
  label: string;
  value: string;
  onChange: (v: string) => void;
  type?: "text" | "password";
  multiline?: boolean;
  placeholder?: string;
  hint?: ReactNode;
  error?: string;
};

// A labelled input; an error replaces the hint under it.
export function Field({ label, value, onChange, type = "text", multiline, placeholder, hint, error }: Props) {
  const id = useId();
  const note = `${id}-note`;
  const common = {
    id,
    value,
    placeholder,
    "aria-invalid": error ? true : undefined,
    "aria-describedby": error || hint ? note : undefined,
    onChange: (e: { target: { value: string } }) => onChange(e.target.value),
  };
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      {multiline ? <textarea rows={3} className="mono" spellCheck={false} {...common} /> : <input type={type} autoComplete="off" {...common} />}
      {error ? (
        <div role="alert" id={note} className="field-error">
          {error}
        </div>
      ) : hint ? (
        <div id={note} className="hint muted">
          {hint}
        </div>
      ) : null}
    </div>
  );
}
