import { memo } from "react";
import { BarChart, ChartFrame, LineChart, StackedBarChart } from "../charts/Charts";
import { sourceLabel } from "../charts/format";
import type { ChangeMark } from "../charts/model";
import { pointCount, type SeriesRecord } from "../charts/series";
import type { SeriesInfo } from "../metrics/ops";
import { thresholdOf, type ScaledNorm } from "./norms";

export type Pick = (subject: string, key: string | null, ts: number) => void;

type CellProps = {
  info: SeriesInfo;
  record: SeriesRecord | null | undefined;
  // Its series was asked for and has not come yet.
  loading?: boolean;
  norm: ScaledNorm | null;
  marks?: readonly ChangeMark[];
  onPick: Pick;
  focused?: boolean;
};

// The screen renders again whenever a series arrives; a cell is drawn again
// only when its own props change. Norms are made afresh each render: their
// values decide.
const sameNorm = (a: ScaledNorm | null, b: ScaledNorm | null) =>
  a === b || (a !== null && b !== null && a.warn === b.warn && a.alarm === b.alarm && a.higherIsWorse === b.higherIsWorse);

export const SeriesCell = memo(
  SeriesCellView,
  (a: CellProps, b: CellProps) =>
    a.info === b.info && a.record === b.record && a.loading === b.loading && a.marks === b.marks && a.onPick === b.onPick && a.focused === b.focused && sameNorm(a.norm, b.norm),
);

// One series: its chart, or its name and "нет данных" when nothing came.
function SeriesCellView({
  info,
  record,
  loading = false,
  norm,
  marks,
  onPick,
  focused = false,
}: CellProps) {
  const id = `series-${info.id}`;
  if (!record || pointCount(record) === 0)
    return (
      <div className="series-cell series-empty" id={id} data-focused={focused || undefined}>
        <strong>{info.name}</strong>
        <span className="muted">{loading ? "Загружаю…" : `нет данных, источник: ${sourceLabel(record?.source ?? info.source)}`}</span>
      </div>
    );
  const pick = (ts: number) => onPick(`всплеск на графике «${record.name}»`, info.key, ts);
  const Chart = info.key.startsWith("eventlog.") ? BarChart : LineChart;
  return (
    <div className="series-cell" id={id} data-focused={focused || undefined}>
      <ChartFrame series={record}>
        <Chart series={record} threshold={thresholdOf(norm)} marks={marks} onPick={pick} />
      </ChartFrame>
    </div>
  );
}

// The DBMS waits: one stack per unit of the series that have data.
export function WaitStacks({
  infos,
  records,
  waiting,
  marks,
  onPick,
}: {
  infos: readonly SeriesInfo[];
  records: ReadonlyMap<string, SeriesRecord | null>;
  // Whether a series' points are still on their way.
  waiting: (id: string) => boolean;
  marks: readonly ChangeMark[];
  onPick: Pick;
}) {
  const units = [...new Set(infos.map((s) => s.unit))];
  return (
    <>
      {units.map((unit) => {
        const own = infos.filter((s) => s.unit === unit);
        const withData = own.filter((s) => {
          const r = records.get(s.id);
          return r && pointCount(r) > 0;
        });
        const title = units.length > 1 && unit !== "" ? `Чего ждёт база данных, ${unit}` : "Чего ждёт база данных";
        if (own.length > 1 && withData.length > 0) {
          const stacked = withData.map((s) => records.get(s.id)!);
          return (
            <div key={unit} className="series-cell">
              <figure className="chart-frame">
                <figcaption>{title}</figcaption>
                <StackedBarChart
                  title={title}
                  series={stacked}
                  marks={marks}
                  onPick={(ts) => onPick(`всплеск на графике «${title}»`, null, ts)}
                />
              </figure>
              {own
                .filter((s) => !withData.includes(s))
                .map((s) => (
                  <SeriesCell key={s.id} info={s} record={records.get(s.id)} loading={waiting(s.id)} norm={null} onPick={onPick} />
                ))}
            </div>
          );
        }
        return own.map((s) => (
          <SeriesCell key={s.id} info={s} record={records.get(s.id)} loading={waiting(s.id)} norm={null} marks={marks} onPick={onPick} />
        ));
      })}
    </>
  );
}
