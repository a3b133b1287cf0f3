import type { InfobaseChoice } from "./infobases";

// The «База» choice of the diagnostics and reports screens.
// A long name is cut to the screen's head with an ellipsis and told whole in the title.
export function InfobaseSelect({ choice, value, onChange }: { choice: readonly InfobaseChoice[]; value: string; onChange: (id: string) => void }) {
  return (
    <label className="infobase-select">
      База{" "}
      <select value={value} title={choice.find((c) => c.id === value)?.label} onChange={(e) => onChange(e.target.value)}>
        {choice.map((c) => (
          <option key={c.id} value={c.id}>
            {c.label}
          </option>
        ))}
      </select>
    </label>
  );
}
