import type { FormEvent } from "react";
import { Button } from "../widgets/Button";
import { Field } from "./Field";
import { surveyAnswers, surveySections } from "./survey";
import type { Row } from "./review";

type Props = {
  rows: Row[];
  answers: Record<string, string>;
  onAnswers: (a: Record<string, string>) => void;
  onBack: () => void;
  onNext: (a: Record<string, string>) => void;
};

export function Survey({ rows, answers, onAnswers, onBack, onNext }: Props) {
  const sections = surveySections(rows.filter((r) => r.key !== "onec_cluster_host" && r.key !== "onec_cluster_port"));
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onNext(surveyAnswers(answers, sections));
  };
  return (
    <form aria-label="Опрос по неотвеченным секциям" className="survey" onSubmit={submit}>
      <h2>Несколько уточнений</h2>
      <p className="muted">До части настроек автодетект не дотянулся. Опиши их вручную — или пропусти, если не знаешь.</p>
      {sections.map((s) => (
        <div key={s.id} className="panel survey-block">
          <Field label={s.title} hint={s.question} value={answers[s.id] ?? ""} onChange={(v) => onAnswers({ ...answers, [s.id]: v })} />
        </div>
      ))}
      <div className="wizard-actions">
        <Button variant="ghost" onClick={onBack}>
          Назад к таблице
        </Button>
        <Button submit>Дальше</Button>
      </div>
    </form>
  );
}
