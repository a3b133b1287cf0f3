import { LongRuns } from "../widgets/LongRuns";
import { levelFilters, type LevelFilter } from "./levels";
import type { MomentRow } from "./rows";

export function MomentsTable({
  rows,
  failed,
  filter,
  onFilter,
  onInvestigate,
}: {
  rows: readonly MomentRow[];
  failed: boolean;
  filter: LevelFilter;
  onFilter: (f: LevelFilter) => void;
  onInvestigate: (row: MomentRow) => void;
}) {
  return (
    <section className="moments" aria-label="Заметные моменты">
      <div className="moments-head">
        <h3>Заметные моменты</h3>
        <div role="group" aria-label="Уровень" className="segmented">
          {levelFilters.map((f) => (
            <button key={f.id} type="button" aria-pressed={f.id === filter} onClick={() => onFilter(f.id)}>
              {f.label}
            </button>
          ))}
        </div>
      </div>
      {failed ? (
        <p className="muted">Журнал моментов не загрузился.</p>
      ) : rows.length === 0 ? (
        <p className="muted">За выбранный период заметных моментов нет.</p>
      ) : (
        <table className="moments-table">
          <thead>
            <tr>
              <th>Уровень</th>
              <th>Когда</th>
              <th>Источник</th>
              <th>База</th>
              <th>Код</th>
              <th>Что случилось</th>
              <th>Разбор</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.id}>
                <td>
                  <span className={`tone-${r.tone}`} role="img" aria-label={r.levelWord} title={r.levelWord}>
                    {r.sign}
                  </span>
                </td>
                <td>{r.timeLabel}</td>
                <td>{r.sourceLabel}</td>
                <td>
                  <LongRuns text={r.infobaseLabel} />
                </td>
                <td>{r.code}</td>
                <td>
                  <LongRuns text={r.explanation} />
                </td>
                <td>
                  <button type="button" className="link-like" onClick={() => onInvestigate(r)}>
                    Открыть расследование
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}
