import { exampleQuestions, scenarios, type Scenario } from "./texts";

function Examples({ title, items, onPick }: { title: string; items: string[]; onPick: (text: string) => void }) {
  if (items.length === 0) return null;
  return (
    <div className="examples">
      <p className="muted">{title}</p>
      <ul>
        {items.map((q) => (
          <li key={q}>
            <button type="button" className="example" onClick={() => onPick(q)}>
              {q}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function Greeting({ onScenario, onPick }: { onScenario: (s: Scenario) => void; onPick: (text: string) => void }) {
  return (
    <div className="greeting">
      <h2>С чего начнём?</h2>
      <p className="muted">Выберите тип запроса — Кел подставит подсказку, дополните контекстом и отправьте.</p>
      <ul aria-label="Доступные сценарии" className="chips">
        {scenarios.map((s) => (
          <li key={s.skillId}>
            <button type="button" className="chip" aria-label={`${s.label}: ${s.description}`} onClick={() => onScenario(s)}>
              <strong>{s.label}</strong>
              <span>{s.description}</span>
            </button>
          </li>
        ))}
      </ul>
      <Examples
        title="Можно и просто спросить словами. Нажмите на пример — текст попадёт в поле ввода."
        items={exampleQuestions}
        onPick={onPick}
      />
    </div>
  );
}

export function ScenarioHeading({ scenario, examples, onPick }: { scenario: Scenario; examples: string[]; onPick: (t: string) => void }) {
  return (
    <div className="greeting">
      <h2>{scenario.label}</h2>
      <p className="muted">{scenario.description}</p>
      <Examples title="Нажмите на пример — текст попадёт в поле ввода, отправите сами." items={examples} onPick={onPick} />
    </div>
  );
}
