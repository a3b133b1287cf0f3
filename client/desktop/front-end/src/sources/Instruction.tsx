import { Button } from "../widgets/Button";
import { baseLabel, substitute, type Part } from "./needs";

type Props = { parts: Part[]; busy: boolean; onVerify: (p: Part) => void };

export function Instruction({ parts, busy, onVerify }: Props) {
  return (
    <div className="instruction">
      {parts.map((p) => {
        const t = (text: string) => substitute(text, p.base);
        return (
          <section key={`${p.step.id}-${p.base?.id ?? ""}`} className="instruction-part">
            {parts.length > 1 && <h5>{p.step.title}</h5>}
            {p.base && <p>База: {baseLabel(p.base)}</p>}
            <h6>Что меняем</h6>
            <ol>
              {p.step.what_changes.map((w, i) => (
                <li key={i}>{t(w)}</li>
              ))}
            </ol>
            <h6>Зачем</h6>
            <p>{p.step.why}</p>
            <h6>Цена</h6>
            <p>{p.step.cost}</p>
            <h6>Права</h6>
            <p>
              {p.step.rights.description}{" "}
              {p.step.rights.asks_password
                ? "Попросим ввести пароль администратора один раз — он не сохраняется."
                : "Отдельный пароль не спрашиваем."}
            </p>
            <h6>Как отменить</h6>
            <p>{t(p.step.how_to_undo)}</p>
            <h6>Как проверить</h6>
            <p>{t(p.step.how_to_verify)}</p>
            {p.step.action && (
              <Button size="sm" variant="ghost" inactive={busy} onClick={() => onVerify(p)}>
                {p.base ? `Проверить: ${p.base.name}` : "Проверить"}
              </Button>
            )}
          </section>
        );
      })}
    </div>
  );
}
