import { useEffect, useRef, useState } from "react";
import { secretStorePlace } from "../credentials/storeText";
import { Alert } from "../widgets/Alert";
import { Button } from "../widgets/Button";
import { BaseRow, startsOpen } from "./BaseRow";
import type { BaseAccess } from "./context";
import { DbDialog } from "./DbDialog";
import { DefaultPanel } from "./DefaultPanel";
import { matchName, summaryText } from "./status";
import { useBases } from "./useBases";

export function BasesTab({ focusId }: { focusId?: string }) {
  const bases = useBases();
  const [query, setQuery] = useState("");
  const [opened, setOpened] = useState<Record<string, boolean>>({});
  const [dialog, setDialog] = useState<BaseAccess | null>(null);
  const focused = useRef<HTMLDivElement>(null);
  const { status, context } = bases;

  useEffect(() => {
    if (!status) return;
    setOpened((old) => {
      const next = { ...old };
      for (const b of status.infobases) if (!(b.id in next)) next[b.id] = b.id === focusId || startsOpen(b);
      return next;
    });
  }, [status, focusId]);

  const loaded = status !== null;
  useEffect(() => {
    if (loaded) focused.current?.scrollIntoView({ block: "start" });
  }, [loaded]);

  const shown = status ? matchName(status.infobases, query) : [];
  return (
    <section className="bases-tab" aria-labelledby="bases-heading">
      <h3 id="bases-heading">Доступ к базам</h3>
      <p>
        Через базу данных Кел видит, чем занят сервер СУБД: нагрузку, ожидания, блокировки и самые тяжёлые запросы каждой базы 1С. Кел только
        читает эти сведения и ничего в базах не меняет.
      </p>
      <p className="muted">
        Учётка по умолчанию действует у каждой базы с галочкой «по умолчанию». Снимите галочку — и задайте базе свои логин и пароль. Пароли лежат{" "}
        {secretStorePlace}.
      </p>
      {bases.statusError && <Alert>{bases.statusError}</Alert>}
      {!status && !bases.statusError && <p role="status">Читаю состояние…</p>}
      {status && (
        <>
          <DefaultPanel key={`ib-${status.defaults.infobase_admin.user}`} role="infobase_admin" bases={bases} />
          <DefaultPanel key={`db-${status.defaults.db.user}`} role="db" bases={bases} />
          {status.infobases.length === 0 ? (
            <p>Баз в профиле нет. Соберите список баз во вкладке «Источники данных».</p>
          ) : (
            <section role="region" aria-label="Базы" className="bases-list">
              <h4>Базы</h4>
              <p>{summaryText(status.infobases)}</p>
              <input aria-label="Найти базу по имени" placeholder="Найти базу" value={query} onChange={(e) => setQuery(e.target.value)} />
              {shown.length === 0 && <p className="muted">Баз с таким именем нет.</p>}
              {shown.map((b) => (
                <div key={b.id} ref={b.id === focusId ? focused : undefined}>
                  <BaseRow
                    status={b}
                    context={context}
                    open={opened[b.id] ?? false}
                    onOpen={(o) => setOpened((all) => ({ ...all, [b.id]: o }))}
                    onChanged={bases.reload}
                    onConnection={setDialog}
                  />
                </div>
              ))}
              {!context && <p className="muted">Профиль среды не прочитан — свои учётки баз сейчас не задать.</p>}
              <Button size="sm" variant="ghost" onClick={bases.reload}>
                Обновить состояние
              </Button>
            </section>
          )}
        </>
      )}
      {dialog && context && (
        <DbDialog
          base={dialog}
          name={status?.infobases.find((b) => b.id === dialog.id)?.name ?? dialog.id}
          context={context}
          onSaved={bases.reload}
          onClose={() => setDialog(null)}
        />
      )}
    </section>
  );
}
