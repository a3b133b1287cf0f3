import { secretStorePlace } from "../credentials/storeText";
import { Button } from "../widgets/Button";
import { ClusterLogin } from "./ClusterLogin";
import { accessRows, rowNeeded } from "./rows";
import { SecretRow } from "./SecretRow";
import { useAccess, type AccessState } from "./useAccess";
import type { PurposeRecord } from "../credentials/purposes";

function Row({ row, access }: { row: PurposeRecord; access: AccessState }) {
  if (row.purpose !== "cluster-password") return <SecretRow row={row} access={access} />;
  return (
    <section className="panel secret-block" aria-label="Администратор кластера 1С">
      <h3>Администратор кластера 1С</h3>
      <p className="hint muted">{row.hint}</p>
      <ClusterLogin access={access} />
      <SecretRow row={row} access={access} withHint={false} />
    </section>
  );
}

export function AccessTab({ onOpenBases }: { onOpenBases: () => void }) {
  const access = useAccess();
  const needed = accessRows.filter((r) => rowNeeded(r, access.profile));
  const more = accessRows.filter((r) => !rowNeeded(r, access.profile));
  const statuses = Object.values(access.rows).map((r) => r.status);
  return (
    <section className="access-tab" aria-labelledby="access-heading">
      <h3 id="access-heading">Доступы</h3>
      <p>Здесь лежат пароли, с которыми Кел собирает данные. Нужны не все: заполните те, что подходят к вашей установке.</p>
      <p className="muted">Пароли и ключи лежат {secretStorePlace}. Показать их нельзя — видно только, задан доступ или нет.</p>
      <p>
        Логины и пароли администратора 1С и СУБД — на вкладке «Доступ к базам»: там учётка по умолчанию и своя у каждой базы.{" "}
        <Button size="sm" variant="ghost" onClick={onOpenBases}>
          Открыть доступ к базам
        </Button>
      </p>
      {needed.map((r) => (
        <Row key={r.purpose} row={r} access={access} />
      ))}
      {more.length > 0 && (
        <details className="access-more">
          <summary>Ещё</summary>
          {more.map((r) => (
            <Row key={r.purpose} row={r} access={access} />
          ))}
        </details>
      )}
      {statuses.includes("unlinked") && (
        <p className="alert alert-warning">
          Часть доступов есть в хранилище, но программа за ними не ходит: в профиле среды не записано, где они лежат. Введите значение ещё раз и
          сохраните — программа запомнит место, и сбор данных этим доступом воспользуется.
        </p>
      )}
      {statuses.includes("failed") && (
        <p className="alert alert-warning">
          Про часть доступов ответа нет: хранилище не отозвалось. Это не значит, что доступ не задан — вводить его заново не нужно.
        </p>
      )}
    </section>
  );
}
