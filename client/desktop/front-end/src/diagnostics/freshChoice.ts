import { useState } from "react";

// Empties what a view shows in the render that shows a new choice (period,
// focus, level, a reload asked for): the effect that asks again runs only
// after the page is drawn, and until then the old choice's data stood under
// the new choice's name. A change that comes with a new `ticks` is the
// clock's and keeps what is shown until its answer replaces it. `reset` sets
// the caller's own state.
export function useResetOnChoice(choice: readonly unknown[], ticks: number, reset: () => void) {
  const [seen, setSeen] = useState({ choice, ticks });
  const same = seen.ticks === ticks && seen.choice.length === choice.length && seen.choice.every((v, i) => v === choice[i]);
  if (same) return;
  setSeen({ choice, ticks });
  if (seen.ticks === ticks) reset();
}
