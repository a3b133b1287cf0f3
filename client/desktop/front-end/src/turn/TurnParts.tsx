import { useState } from "react";
import { Button } from "../widgets/Button";
import type { AskInput } from "../chat/conversation";

// Each answers with the element the answer came from: it goes away with it.
type Answer = (text: string, from: HTMLElement) => void;

export function YesNoRow({ busy, onAnswer }: { busy: boolean; onAnswer: Answer }) {
  return (
    <div role="group" aria-label="Подтверждение действия" className="yes-no">
      <Button inactive={busy} onClick={(e) => onAnswer("Да", e.currentTarget)}>
        Да
      </Button>
      <Button variant="ghost" inactive={busy} onClick={(e) => onAnswer("Нет", e.currentTarget)}>
        Нет
      </Button>
    </div>
  );
}

export function askAnswerText(prompt: AskInput, answers: Record<string, string>): string {
  return prompt.questions
    .filter((q) => (answers[q.id] ?? "").trim() !== "")
    .map((q) => `${q.label}: ${answers[q.id].trim()}`)
    .join("\n");
}

export function AskForm({ prompt, busy, onSend }: { prompt: AskInput; busy: boolean; onSend: Answer }) {
  const [answers, setAnswers] = useState<Record<string, string>>({});
  const text = askAnswerText(prompt, answers);
  return (
    <form
      aria-label="Уточняющие вопросы"
      className="ask-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (!busy && text !== "") onSend(text, e.currentTarget);
      }}
    >
      {prompt.intro && <p>{prompt.intro}</p>}
      {prompt.questions.map((q) => {
        const id = `ask-${prompt.prompt_id}-${q.id}`;
        return (
          <div key={q.id} className="ask-question">
            <label htmlFor={id}>{q.label}</label>
            <input id={id} value={answers[q.id] ?? ""} onChange={(e) => setAnswers({ ...answers, [q.id]: e.target.value })} />
          </div>
        );
      })}
      <Button submit disabled={text === ""} inactive={busy}>
        Отправить
      </Button>
    </form>
  );
}
