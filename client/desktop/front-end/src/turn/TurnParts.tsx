import { useState } from "react";
import { Button } from "../widgets/Button";
import type { AskInput } from "../chat/conversation";

export function YesNoRow({ busy, onAnswer }: { busy: boolean; onAnswer: (word: string) => void }) {
  return (
    <div role="group" aria-label="Подтверждение действия" className="yes-no">
      <Button inactive={busy} onClick={() => onAnswer("Да")}>
        Да
      </Button>
      <Button variant="ghost" inactive={busy} onClick={() => onAnswer("Нет")}>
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

export function AskForm({ prompt, busy, onSend }: { prompt: AskInput; busy: boolean; onSend: (text: string) => void }) {
  const [answers, setAnswers] = useState<Record<string, string>>({});
  const text = askAnswerText(prompt, answers);
  return (
    <form
      aria-label="Уточняющие вопросы"
      className="ask-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (!busy && text !== "") onSend(text);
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
