import { useEffect, useState } from "react";
import { waitingTexts } from "./texts";

export function Thinking({ action }: { action: string | null }) {
  const [turn, setTurn] = useState(0);
  useEffect(() => {
    if (action !== null) return;
    const timer = setInterval(() => setTurn((t) => t + 1), 2500);
    return () => clearInterval(timer);
  }, [action]);
  return (
    <li className="entry entry-assistant">
      <div className="entry-head">
        <span className="entry-role">Кел</span>
      </div>
      <div className="thinking" aria-label="Ассистент думает">
        <span className="spinner" aria-hidden="true" />
        <span>{action ?? waitingTexts[turn % waitingTexts.length]}</span>
      </div>
    </li>
  );
}
