import { useId, useRef, useState } from "react";
import { productVersion } from "../build";
import { setApiKey } from "../ipc/ops";
import { isRequestError } from "../ipc/requestError";
import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { BrandMark } from "../widgets/icons";
import { DayTape } from "./DayTape";
import { isAccessKey } from "./keyPattern";

export const storeFailedText =
  "Не удалось сохранить ключ в хранилище паролей программы — это файл secrets.dat в папке данных программы на этом компьютере. Проверь, что на диске есть место и что папка не закрыта правами. Не помогло — закрой программу, удали этот файл и войди снова.";
export const rejectedText = "Ключ недействителен или сервер недоступен.";

type Phase = "idle" | "verifying" | "error";

// An account the store refused gets the program's own text, which names the
// group and the command; any other store failure the store-failed text.
function errorText(err: unknown): string {
  if (isRequestError(err, "QEL_E_PERMISSION_DENIED")) return err.humanMessage;
  return isRequestError(err, "QEL_E_INTERNAL") ? storeFailedText : rejectedText;
}

export function SignIn({ onSignedIn }: { onSignedIn: () => void }) {
  const [text, setText] = useState("");
  const [phase, setPhase] = useState<Phase>("idle");
  const [error, setError] = useState<string | null>(null);
  const inputId = useId();
  // Guards a second Enter that comes before the phase has re-rendered.
  const running = useRef(false);
  const valid = isAccessKey(text);

  const edit = (value: string) => {
    setText(value);
    if (phase === "error") {
      setPhase("idle");
      setError(null);
    }
  };
  const submit = async () => {
    if (!valid || running.current) return;
    running.current = true;
    setPhase("verifying");
    setError(null);
    try {
      await setApiKey(text);
      setText("");
      onSignedIn();
    } catch (err) {
      setPhase("error");
      setError(errorText(err));
    } finally {
      running.current = false;
    }
  };

  return (
    <div className="sign-in">
      <DayTape />
      <div className="sign-in-card">
        <h1 className="sign-in-title">
          <BrandMark />
          <span>
            <span className="brand-1c">1С</span> Кел
          </span>
        </h1>
        <p className="tagline">Помощник, который видит твою 1С</p>
        <form
          aria-label="Форма входа"
          noValidate
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          {error && <Alert>{error}</Alert>}
          <label htmlFor={inputId}>API-ключ</label>
          <input
            id={inputId}
            value={text}
            placeholder="<id>.<secret>"
            autoComplete="off"
            spellCheck={false}
            autoFocus
            readOnly={phase === "verifying"}
            aria-disabled={phase === "verifying" || undefined}
            aria-invalid={phase === "error"}
            onChange={(e) => edit(e.target.value)}
          />
          <Button submit disabled={!valid} inactive={phase === "verifying"}>
            {phase === "verifying" ? "Проверяю ключ…" : "Войти в 1С Кел"}
          </Button>
          <p className="muted hint">Ключ доступа присылаем мы. Он состоит из двух частей, разделённых точкой.</p>
        </form>
        <p className="muted version">v{productVersion}</p>
      </div>
    </div>
  );
}
