import { useEffect, useRef } from "react";
import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { Autodetect } from "./Autodetect";
import { Capabilities } from "./Capabilities";
import { Details } from "./Details";
import { MinimalInput } from "./MinimalInput";
import { ReviewErrors, ReviewTable } from "./ReviewTable";
import { StepList } from "./StepList";
import { Survey } from "./Survey";
import { useWizard, type WizardState } from "./useWizard";
import { Welcome } from "./Welcome";

function Confirm({ w }: { w: WizardState }) {
  if (!w.review) return null;
  if (w.capsOpen) return <Capabilities onClose={() => w.setCapsOpen(false)} />;
  if (w.surveyOpen) {
    return (
      <>
        <ReviewErrors hostPort={null} writeError={w.writeError} />
        <Survey rows={w.review.rows} answers={w.survey} onAnswers={w.setSurvey} onBack={() => w.setSurveyOpen(false)} onNext={w.submitSurvey} />
      </>
    );
  }
  return (
    <section className="wizard-body" aria-labelledby="confirm-heading">
      <h1 id="confirm-heading">Вот что я нашёл</h1>
      <ReviewTable
        review={w.review}
        clusterLoginGiven={w.answers.clusterAdminLogin !== ""}
        typed={{ cluster_address: w.answers.clusterAddress }}
        onEdit={w.edit}
        onPick={w.pickBase}
      />
      <Button variant="ghost" onClick={() => w.setCapsOpen(true)}>
        Определить дополнительные возможности
      </Button>
      <ReviewErrors hostPort={w.hostPort} writeError={w.writeError} />
      <div className="wizard-actions">
        <Button variant="ghost" onClick={w.backToForm}>
          Назад к форме
        </Button>
        <Button onClick={w.confirmReview}>Всё верно, дальше</Button>
      </div>
    </section>
  );
}

function Done({ w }: { w: WizardState }) {
  return (
    <section className="wizard-body" aria-labelledby="done-heading">
      <h1 id="done-heading">Готово — профиль собран.</h1>
      {w.writeError && <Alert>{w.writeError}</Alert>}
      <Button onClick={w.finish} inactive={w.busy}>
        Начать работу
      </Button>
    </section>
  );
}

export function Wizard({ onDone }: { onDone: () => void }) {
  const w = useWizard(onDone);
  const main = useRef<HTMLElement>(null);
  // Each step opens at its heading, so that the focus never falls to the
  // page's body when the step before it goes.
  useEffect(() => {
    const heading = main.current?.querySelector<HTMLElement>("h1, h2");
    if (!heading) return;
    heading.tabIndex = -1;
    heading.focus();
  }, [w.step, w.capsOpen, w.surveyOpen]);
  return (
    <div className="wizard" role="region" aria-label="Настройка окружения">
      <StepList step={w.step} />
      <main ref={main} className="wizard-main">
        {w.step === "welcome" && <Welcome onNext={() => w.setStep("minimal_input")} />}
        {w.step === "minimal_input" && <MinimalInput initial={w.form} startError={w.startError} busy={w.busy} onSubmit={w.start} />}
        {w.step === "autodetect" && w.jobId && <Autodetect jobId={w.jobId} onResult={w.takeResult} onCancelled={w.backToForm} />}
        {w.step === "confirm" && <Confirm w={w} />}
        {w.step === "environment_details" && (
          <>
            {w.writeError && <Alert>{w.writeError}</Alert>}
            <Details collected={w.collected()} clusterAddress={w.answers.clusterAddress} onSubmit={w.submitDetails} />
          </>
        )}
        {w.step === "done" && <Done w={w} />}
      </main>
    </div>
  );
}
