import { useEffect, useRef, useState, type MouseEvent } from "react";
import { errText, log } from "../ipc/log";
import { Button } from "../widgets/Button";
import { useFocusHandover } from "../widgets/focusHandover";
import { dismissal, pageCollector, pageUpdate, type Offer } from "./checks";
import { useSessionActive } from "./useSessionActive";

type Phase = "offer" | "confirm" | "installing" | "failed" | "hidden";

type Close = (e: MouseEvent<HTMLButtonElement>) => void;

function UpdateBanner({ offer, onClose }: { offer: Offer; onClose: Close }) {
  const [phase, setPhase] = useState<Phase>("offer");
  const [failure, setFailure] = useState<string | null>(null);
  const sessionActive = useSessionActive();
  const install = async () => {
    setFailure(null);
    setPhase("installing");
    try {
      await offer.install();
    } catch (err) {
      log.error("updater: установка обновления не удалась", { err: errText(err) });
      setFailure(errText(err));
      setPhase("failed");
    }
  };
  const update = () => (sessionActive ? setPhase("confirm") : void install());
  // The pairs of buttons take each other's place: the question's safe «Не
  // сейчас» that of «Обновить», and «Обновить» (or «Попробовать снова»,
  // once the installation has failed) that of the question's.
  const handOver = useFocusHandover();
  const updateButton = useRef<HTMLButtonElement>(null);
  const notNowButton = useRef<HTMLButtonElement>(null);
  const pressed = (action: () => void) => (e: MouseEvent<HTMLButtonElement>) => {
    handOver(e.currentTarget, () => notNowButton.current ?? updateButton.current);
    action();
  };
  if (phase === "hidden") return null;
  return (
    <section aria-label="Доступно обновление" className="banner banner-top">
      <h2>Вышла версия {offer.version}</h2>
      {phase === "offer" && offer.notes && <p className="muted">{offer.notes}</p>}
      {phase === "confirm" && (
        <p>Идёт разговор с ассистентом. Установщик закроет «1С Кел», и незаконченный разговор оборвётся. Обновить сейчас?</p>
      )}
      {phase === "installing" && <p>Загружаем обновление. Приложение закроется само, когда установщик будет готов.</p>}
      {phase === "failed" && <p>Обновиться не удалось: {failure || "неизвестная причина"}.</p>}
      <div className="banner-actions">
        {(phase === "offer" || phase === "failed") && (
          <>
            <Button variant="ghost" size="sm" onClick={onClose}>
              Закрыть
            </Button>
            <Button ref={updateButton} size="sm" onClick={pressed(update)}>
              {phase === "failed" ? "Попробовать снова" : "Обновить"}
            </Button>
          </>
        )}
        {phase === "confirm" && (
          <>
            <Button ref={notNowButton} variant="ghost" size="sm" onClick={pressed(() => setPhase("offer"))}>
              Не сейчас
            </Button>
            <Button size="sm" onClick={pressed(() => void install())}>
              Всё равно обновить
            </Button>
          </>
        )}
      </div>
    </section>
  );
}

function ServiceNewerBanner({ onClose }: { onClose: Close }) {
  return (
    <section aria-label="Требуется обновление" className="banner banner-top">
      <h2>Обновите программу</h2>
      <p>
        Служба непрерывной записи новее самой программы, и запись показателей из программы остановлена. Поставьте
        свежую версию «1С Кел» — всё вернётся само.
      </p>
      <div className="banner-actions">
        <Button variant="ghost" size="sm" onClick={onClose}>
          Закрыть
        </Button>
      </div>
    </section>
  );
}

export function UpdatePrompt() {
  const [offer, setOffer] = useState<Offer | null>(null);
  const [serviceNewer, setServiceNewer] = useState(false);
  const [updateClosed, setUpdateClosed] = useState(dismissal.dismissed);
  const [serviceClosed, setServiceClosed] = useState(false);
  useEffect(() => {
    let alive = true;
    pageUpdate().then((o) => alive && !dismissal.dismissed && setOffer(o));
    pageCollector().then((c) => alive && setServiceNewer(c === "service-newer"));
    return () => {
      alive = false;
    };
  }, []);
  // A closed banner leaves no control in its place.
  const handOver = useFocusHandover();
  const close = (e: MouseEvent<HTMLButtonElement>) => {
    handOver(e.currentTarget);
    dismissal.dismissed = true;
    setUpdateClosed(true);
    setServiceClosed(true);
  };
  if (offer) return updateClosed ? null : <UpdateBanner offer={offer} onClose={close} />;
  if (serviceNewer && !serviceClosed) return <ServiceNewerBanner onClose={close} />;
  return null;
}
