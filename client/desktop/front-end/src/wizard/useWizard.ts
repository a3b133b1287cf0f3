// The wizard's state and its moves between steps.
import { useCallback, useRef, useState } from "react";
import { maskSecrets } from "../credentials/mask";
import { keychainStore, profileCommit } from "../credentials/ops";
import { errText, log } from "../ipc/log";
import { userErrorText } from "../ipc/requestError";
import { Draft } from "./draft";
import { finalKeys } from "./finalKeys";
import { answersOf, borrowInfobaseAdmin, defaultForm, emptyAnswers, type Answers, type FormValues } from "./form";
import { autodetectReset, autodetectRun } from "./ops";
import { buildReview, chooseBase, editValue, hostPortError, needsSurvey, type Review } from "./review";
import { runRequest, storePlan } from "./start";
import type { StepId } from "./steps";

type Obj = Record<string, unknown>;

export const startFailedText =
  "Не удалось запустить автоопределение. Проверьте адрес кластера и данные доступа, затем повторите попытку. Если профиль уже настроен, откройте его настройки вместо мастера.";
export const resetFailedText =
  "Не удалось очистить предыдущую попытку. Проверьте работу приложения и отправьте форму ещё раз. Если ошибка повторится, перезапустите приложение.";

export function useWizard(onDone: () => void) {
  const draft = useRef(new Draft()).current;
  const pendingReset = useRef<Promise<boolean> | null>(null);
  const [step, setStep] = useState<StepId>("welcome");
  const [form, setForm] = useState<FormValues>(defaultForm);
  const [answers, setAnswers] = useState<Answers>(emptyAnswers);
  const [startError, setStartError] = useState<string | null>(null);
  const [jobId, setJobId] = useState<string | null>(null);
  const [review, setReview] = useState<Review | null>(null);
  const [writeError, setWriteError] = useState<string | null>(null);
  const [hostPort, setHostPort] = useState<string | null>(null);
  const [surveyOpen, setSurveyOpen] = useState(false);
  const [capsOpen, setCapsOpen] = useState(false);
  const [survey, setSurvey] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState(false);

  const resetInBackground = useCallback(() => {
    const p = autodetectReset().then(
      () => true,
      (err) => {
        log.warn("onboarding: autodetect.reset failed", { err: errText(err) });
        setStartError(resetFailedText);
        return false;
      },
    );
    pendingReset.current = p;
    return p;
  }, []);

  const awaitReset = async (): Promise<boolean> => {
    const pending = pendingReset.current;
    if (!pending) return true;
    if (await pending) return (pendingReset.current = null), true;
    const again = await resetInBackground();
    if (again) pendingReset.current = null;
    return again;
  };

  const start = async (submitted: FormValues) => {
    setStartError(null);
    setForm(submitted);
    const v = borrowInfobaseAdmin(submitted);
    setAnswers(answersOf(v));
    setBusy(true);
    try {
      if (!(await awaitReset())) return;
      setStartError(null);
      const plan = storePlan(v);
      // The profile must accept the aliases before any secret is kept.
      const refused = await draft.write(plan.aliases);
      if (refused) return setStartError(refused);
      await Promise.all(plan.items.map((item) => keychainStore(item.record, item.secret)));
      const id = await autodetectRun(runRequest(v));
      setJobId(id);
      setStep("autodetect");
    } catch (err) {
      const typed = [v.clusterAdminPassword, v.infobaseAdminPassword, v.sshPrivateKey, v.winrmPassword, v.dbPassword];
      log.warn("onboarding: autodetect run failed", { err: maskSecrets(errText(err), typed) });
      setStartError(startFailedText);
    } finally {
      setBusy(false);
    }
  };

  // The result taken: the detected values go to the draft before the review opens.
  const takeResult = useCallback(async (result: Obj): Promise<string | null> => {
    const r = buildReview(result);
    const keys: Obj = { ...r.values };
    if (r.chatId) keys.chat_infobase_id = r.chatId;
    const refused = await draft.write(keys);
    if (refused) return refused;
    setReview(r);
    setWriteError(null);
    setStep("confirm");
    return null;
  }, [draft]);

  const backToForm = () => {
    draft.clear();
    setStartError(null);
    setHostPort(null);
    setWriteError(null);
    void resetInBackground();
    setJobId(null);
    setReview(null);
    setSurveyOpen(false);
    setCapsOpen(false);
    setSurvey({});
    setStep("minimal_input");
  };

  const writeOrShow = async (keys: Obj): Promise<boolean> => {
    const refused = await draft.write(keys);
    setWriteError(refused);
    return refused === null;
  };

  const edit = async (key: string, value: string) => {
    if (!review) return;
    if (["cluster_id", "onec_cluster_host", "onec_cluster_port"].includes(key)) setHostPort(null);
    const next = editValue(review, key, value);
    if (await writeOrShow(next.draft)) setReview(next.review);
  };

  const pickBase = async (id: string) => {
    if (!review) return;
    const next = chooseBase(review, id);
    if (await writeOrShow(next.draft)) setReview(next.review);
  };

  const confirmReview = () => {
    if (!review) return;
    const error = hostPortError(review);
    setHostPort(error);
    if (error) return;
    if (needsSurvey(review)) setSurveyOpen(true);
    else setStep("environment_details");
  };

  const submitSurvey = async (answersBySection: Record<string, string>) => {
    if (!(await writeOrShow({ section_survey: answersBySection }))) return;
    setSurveyOpen(false);
    setStep("environment_details");
  };

  const submitDetails = async (keys: Obj) => {
    if (await writeOrShow(keys)) setStep("done");
  };

  // The program opens only on a committed profile.
  const finish = async () => {
    setBusy(true);
    try {
      if (!(await writeOrShow(finalKeys(draft.collected, answers)))) return;
      try {
        await profileCommit();
      } catch (err) {
        log.warn("onboarding: profile.commit failed", { err: errText(err) });
        setWriteError(userErrorText(err));
        return;
      }
      onDone();
    } finally {
      setBusy(false);
    }
  };

  return {
    step,
    setStep,
    form,
    answers,
    startError,
    jobId,
    review,
    writeError,
    hostPort,
    surveyOpen,
    setSurveyOpen,
    capsOpen,
    setCapsOpen,
    survey,
    setSurvey,
    busy,
    collected: () => draft.collected,
    start,
    takeResult,
    backToForm,
    edit,
    pickBase,
    confirmReview,
    submitSurvey,
    submitDetails,
    finish,
  };
}

export type WizardState = ReturnType<typeof useWizard>;
