import { useRef, useState } from "react";
import { clockText } from "../text/dateText";
import { AssistantTurn, hasVisibleParts } from "../turn/Turn";
import { Button } from "../widgets/Button";
import { BaseLine } from "./BaseLine";
import { Composer } from "./Composer";
import { Greeting, ScenarioHeading } from "./Greeting";
import { Thinking } from "./Thinking";
import { withoutScenarioPrefix, type Scenario } from "./texts";
import { useConversation } from "./useConversation";
import { useFollowScroll } from "./useFollowScroll";

type Props = {
  initialText: string;
  initialBase: string | null;
  visible: boolean;
  onAskOutside?: (text: string, base: string | null) => void;
};

export function ChatScreen({ initialText, initialBase, visible, onAskOutside }: Props) {
  const conversation = useConversation(initialBase);
  const s = conversation.state;
  const [picked, setPicked] = useState<string | null>(null);
  const latestText = useRef(initialText);
  const error = s.startError ?? s.sendError;
  const { area, list, error: errorBox } = useFollowScroll(
    [s.history.length, s.pending, visible, error],
    error !== null,
    s.history.length > 0 || s.pending,
  );

  const composerText = picked ?? s.scenario?.prefill ?? initialText;
  const connecting = s.scenario !== null && s.sessionId === null && !s.startFailed;
  const busy = s.pending || connecting;
  const untouched = s.history.length === 0 && !s.pending && s.scenario === null && s.sessionId === null;
  const [threadKey, setThreadKey] = useState(0);

  const pick = (text: string) => {
    setPicked(text);
    latestText.current = text;
    setThreadKey((k) => k + 1);
  };
  const chooseScenario = (scenario: Scenario) => {
    setPicked(null);
    latestText.current = scenario.prefill;
    conversation.chooseScenario(scenario);
  };
  const askOutside = () => {
    const lastUser = [...s.history].reverse().find((e) => e.role === "user")?.text ?? "";
    const text = withoutScenarioPrefix(latestText.current) || withoutScenarioPrefix(lastUser);
    onAskOutside?.(text, conversation.effectiveBase());
  };
  const send = (text: string) => void conversation.send(text);

  return (
    <section aria-label="Главный чат" className="chat" hidden={!visible}>
      <div className="chat-scroll" role="region" aria-label="Содержимое разговора" ref={area}>
        <BaseLine conversation={conversation} untouched={untouched} />
        {s.history.length === 0 && !s.pending &&
          (s.scenario ? (
            <ScenarioHeading scenario={s.scenario} examples={s.scenarioExamples} onPick={pick} />
          ) : (
            <Greeting onScenario={chooseScenario} onPick={pick} />
          ))}
        <ol aria-label="История разговора" className="history" ref={list}>
          {s.history.map((entry, i) =>
            hasVisibleParts(entry) ? (
              <li key={`${entry.timestamp}-${i}`} className={`entry entry-${entry.role}`}>
                <div className="entry-head">
                  <span className="entry-role">{entry.role === "assistant" ? "Кел" : "Вы"}</span>
                  <time className="muted">{clockText(new Date(entry.timestamp))}</time>
                </div>
                {entry.role === "assistant" ? (
                  <AssistantTurn entry={entry} busy={busy} onSend={send} />
                ) : (
                  <p className="user-text">{entry.text}</p>
                )}
              </li>
            ) : null,
          )}
          {s.pending && <Thinking action={s.thinking} />}
        </ol>
        {error !== null && (
          <div role="alert" className="alert alert-danger thread-error" ref={errorBox}>
            {error}
          </div>
        )}
      </div>
      {s.scenario && onAskOutside && (
        <div className="scenario-strip">
          <span>Сценарий «{s.scenario.label}» — доступны только его инструменты.</span>
          <Button
            variant="link"
            size="sm"
            disabled={s.pending}
            title="Открыть новую тему с общим помощником и перенести туда вопрос"
            onClick={askOutside}
          >
            Спросить вне сценария
          </Button>
        </div>
      )}
      <Composer
        key={`${s.threadVersion}-${threadKey}`}
        initialText={composerText}
        disabled={connecting}
        pending={s.pending}
        status={connecting && s.startError === null ? "Подключаемся к серверу…" : null}
        onText={(t) => (latestText.current = t)}
        onSend={send}
      />
    </section>
  );
}
