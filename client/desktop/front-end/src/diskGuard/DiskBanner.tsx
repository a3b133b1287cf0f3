import { useEffect, useState, type MouseEvent } from "react";
import { errText, log } from "../ipc/log";
import { setupNeeds } from "../ipc/ops";
import { sizeFromBytes, sizeFromMb } from "../text/number";
import { Button } from "../widgets/Button";
import { useFocusHandover } from "../widgets/focusHandover";
import { readMark, storeMark } from "./dismissal";
import {
  actionLine,
  adviceLine,
  momentTime,
  ownStoreLine,
  shownMoment,
  title,
  usageLabel,
  volumeLabel,
  volumeLine,
} from "./model";
import { useGuardStatus } from "./useGuardStatus";

type Props = { placement: "top" | "floating"; paused?: boolean; onEnable?: () => void };

function useEnableCost(offered: boolean): string | null {
  const [cost, setCost] = useState<string | null>(null);
  useEffect(() => {
    if (!offered || cost !== null) return;
    let alive = true;
    setupNeeds().then(
      (needs: any) => {
        const step = needs.steps.find((s: any) => s?.id === "techlog");
        if (alive && typeof step?.cost === "string") setCost(step.cost);
      },
      (err) => log.warn("disk guard banner: setup needs failed", { err: errText(err) }),
    );
    return () => {
      alive = false;
    };
  }, [offered, cost]);
  return cost;
}

export function DiskBanner({ placement, paused = false, onEnable }: Props) {
  const { status, staleSince } = useGuardStatus(paused);
  const [mark, setMark] = useState(readMark);
  const moment = shownMoment(status, mark);
  const stale = staleSince !== null;
  const offered = !!onEnable && status?.state === "freed" && status.can_enable && !stale;
  const cost = useEnableCost(offered);
  const handOver = useFocusHandover();
  if (!status || !moment) return null;

  const dismiss = (e: MouseEvent<HTMLButtonElement>) => {
    handOver(e.currentTarget);
    const next = `${moment.id}:${status.state}`;
    storeMark(next);
    setMark(next);
  };
  const label = volumeLabel(status);
  const volume = volumeLine(status);
  const action = actionLine(moment);
  const own = ownStoreLine(moment.own_store);
  const usage = moment.usage;
  const paths: any[] = Array.isArray(usage?.paths) ? usage.paths : [];
  const total = status.volume?.total_mb;
  return (
    <section aria-label="Место на диске" className={`banner banner-${placement}`}>
      <h2>
        <span className="banner-mark" aria-hidden="true">
          !
        </span>
        {title(status.state, moment.state)}
      </h2>
      <p className="muted">Защита сработала {momentTime(moment.ts)}</p>
      <div role="alert" className="alert alert-warning">
        {volume && <p>{volume}</p>}
        <p title={action.tip}>{action.text}</p>
      </div>
      {own && <p title={own.tip}>{own.text}</p>}
      {(paths.length > 0 || usage?.error) && (
        <div className="usage">
          <p>
            Кто занял место на томе {label}
            {total != null && ` (весь том — ${sizeFromMb(total)})`}
          </p>
          {paths.map((p, i) => (
            <div key={i} className="usage-row">
              <span>{usageLabel(p.what)}</span>
              <span>{p.size_bytes == null ? "размер не узнать" : sizeFromBytes(p.size_bytes)}</span>
              <span className="mono" title={p.path}>
                {p.path}
              </span>
            </div>
          ))}
          {usage?.error && <p title={usage.error}>Кто занял место — узнать не удалось.</p>}
        </div>
      )}
      <p>{adviceLine(status, moment, offered, stale, !!onEnable)}</p>
      {offered && cost && <p>Цена включения: {cost}</p>}
      {stale && <p className="muted">Сведения не обновляются с {momentTime(staleSince / 1000)}.</p>}
      <div className="banner-actions">
        <Button variant="ghost" size="sm" onClick={dismiss}>
          Закрыть
        </Button>
        {offered && (
          <Button size="sm" onClick={onEnable}>
            Включить снова
          </Button>
        )}
      </div>
    </section>
  );
}
