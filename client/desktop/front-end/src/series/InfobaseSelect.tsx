import type { InfobaseChoice } from "./infobases";

// The «База» choice of the diagnostics and reports screens.
export function InfobaseSelect({ choice, value, onChange }: { choice: readonly InfobaseChoice[]; value: string; onChange: (id: string) => void }) {
  return (
    <label>
      База{" "}
      <select value={value} onChange={(e) => onChange(e.target.value)}>
        {choice.map((c) => (
          <option key={c.id} value={c.id}>
            {c.label}
          </option>
        ))}
      </select>
    </label>
  );
}
