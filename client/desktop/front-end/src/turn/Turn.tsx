import { useState } from "react";
import type { Entry } from "../chat/conversation";
import { useFocusHandover } from "../widgets/focusHandover";
import { buildAnswerCard, hasValue } from "./answerCard";
import { AnswerCardView } from "./AnswerCardView";
import { Markdown } from "./Markdown";
import { AskForm, YesNoRow } from "./TurnParts";

type Props = { entry: Entry; busy: boolean; onSend: (text: string) => void };

export function hasVisibleParts(entry: Entry): boolean {
  if (entry.text.trim() !== "") return true;
  if (entry.role === "user") return false;
  return (!!entry.hints && hasValue(entry.result)) || entry.confirmation != null || entry.askInput != null;
}

// The parts of one assistant turn below its text. An answered question
// goes away with the control that answered it, and the focus goes on to
// the next control of the chat, its message box at the latest.
export function AssistantTurn({ entry, busy, onSend }: Props) {
  const [answered, setAnswered] = useState(false);
  const handOver = useFocusHandover();
  const answer = (text: string, from: HTMLElement) => {
    handOver(from);
    setAnswered(true);
    onSend(text);
  };
  return (
    <>
      {entry.text.trim() !== "" && <Markdown text={entry.text} />}
      {entry.hints && hasValue(entry.result) && <AnswerCardView card={buildAnswerCard(entry.result, entry.hints)} />}
      {entry.confirmation != null && !answered && <YesNoRow busy={busy} onAnswer={answer} />}
      {entry.askInput != null && !answered && <AskForm prompt={entry.askInput} busy={busy} onSend={answer} />}
    </>
  );
}
