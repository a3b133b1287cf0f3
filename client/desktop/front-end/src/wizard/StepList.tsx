import { steps, type StepId } from "./steps";

export function StepList({ step }: { step: StepId }) {
  const at = steps.findIndex(([id]) => id === step);
  const done = Math.round((at / steps.length) * 100);
  return (
    <aside className="panel wizard-steps" aria-label="Ход первой настройки">
      <h2>Ход первой настройки</h2>
      <p>
        Шаг {at + 1} из {steps.length}: {steps[at][1]}
      </p>
      <div role="progressbar" aria-label="Пройдено шагов" aria-valuemin={0} aria-valuemax={steps.length} aria-valuenow={at} className="progress">
        <span style={{ width: `${done}%` }} />
      </div>
      <ol className="step-marks">
        {steps.map(([id, label], i) => (
          <li key={id} aria-current={i === at ? "step" : undefined}>
            <span aria-hidden="true" className="step-mark">
              {i < at ? "✓" : i === at ? "◐" : "○"}
            </span>
            <span>{label}</span>
          </li>
        ))}
      </ol>
    </aside>
  );
}
