import { LongRuns } from "../widgets/LongRuns";
import { levelFilters, type LevelFilter } from "./levels";
import type { MomentRow } from "./rows";

// The source, the infobase and the code: their own columns where the table
// has room, a line under «Что случилось» where it has not (styles/charts.css).
const asides = [
  ["Источник", (r: MomentRow) => r.sourceLabel],
  ["База", (r: MomentRow) => r.infobaseLabel],
  ["Код", (r: MomentRow) => r.code],
] as const;

export function MomentsTable({
  rows,
  loading,
  failed,
  filter,
  onFilter,
  onInvestigate,
}: {
  rows: readonly MomentRow[];
  loading: boolean;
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
        <p className="muted">{loading ? "Загружаю…" : "За выбранный период заметных моментов нет."}</p>
      ) : (
        <table className="moments-table">
          <thead>
            <tr>
              <th>Уровень</th>
              <th>Когда</th>
              {asides.map(([name]) => (
                <th key={name} className="moment-aside">
                  {name}
                </th>
              ))}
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
                {asides.map(([name, text]) => (
                  <td key={name} className="moment-aside">
                    <LongRuns text={text(r)} />
                  </td>
                ))}
                <td>
                  <LongRuns text={r.explanation} />
                  <dl className="moment-under">
                    {asides.map(([name, text]) => (
                      <div key={name}>
                        <dt>{name}:</dt> <dd><LongRuns text={text(r)} /></dd>
                      </div>
                    ))}
                  </dl>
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
