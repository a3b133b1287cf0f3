import type { Conversation } from "./conversation";
import { baseLabel } from "./baseChoices";

export function BaseLine({ conversation, untouched }: { conversation: Conversation; untouched: boolean }) {
  const { bases } = conversation.state;
  const choices = bases?.choices ?? [];
  const base = conversation.effectiveBase();
  if (untouched && choices.length >= 2) {
    return (
      <fieldset className="base-chooser">
        <legend>База для разговора</legend>
        {choices.map((c) => (
          <label key={c.id} className="chip chip-radio" title={c.label}>
            <input
              type="radio"
              name="chat-base"
              checked={base === c.id}
              onChange={() => conversation.chooseBase(c.id)}
            />
            {c.label}
          </label>
        ))}
      </fieldset>
    );
  }
  if (base === null) return null;
  return <p className="base-line muted">База разговора: «{baseLabel(choices, base)}»</p>;
}
