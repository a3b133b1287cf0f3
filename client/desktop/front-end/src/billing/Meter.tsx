import { meterOf, type BillingState } from "./state";

export function Meter({ state }: { state: BillingState }) {
  const m = meterOf(state);
  if (m.unlimited) {
    return (
      <span className="meter" aria-label="Лимит токенов: без ограничения" data-mode={m.mode}>
        лимит: <span>без лимита</span>
      </span>
    );
  }
  const windowText = m.window === "monthly" ? "месяц" : "окно 5 ч";
  return (
    <span
      className={`meter meter-${m.tone}`}
      aria-label={`Лимит токенов (${windowText}): использовано ${m.used}%, осталось ${m.remaining}%`}
      data-mode={m.mode}
    >
      лимит: <span>осталось ~{m.remaining}%</span>
      <span className="meter-bar" aria-hidden="true">
        <span className="meter-fill" ref={(el) => el?.style.setProperty("width", `${m.used}%`)} />
      </span>
    </span>
  );
}
