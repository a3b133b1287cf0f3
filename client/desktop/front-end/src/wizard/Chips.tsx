export function Chips({ name, chips, onPick }: { name: string; chips: string[]; onPick: (chip: string) => void }) {
  if (chips.length === 0) return null;
  return (
    <div role="group" aria-label={`Подсказки: ${name}`} className="chips">
      {chips.map((c) => (
        <button key={c} type="button" className="chip" onClick={() => onPick(c)}>
          {c}
        </button>
      ))}
    </div>
  );
}
