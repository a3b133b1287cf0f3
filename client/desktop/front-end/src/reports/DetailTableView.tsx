import { useState } from "react";
import { Sparkline } from "../charts/Charts";
import { presets } from "../charts/model";
import { RowChart } from "../charts/RowChart";
import type { Mark } from "../moments/marks";
import { focusOfRef, useHandovers } from "../series/handover";
import { useSeries } from "../series/SeriesContext";
import { LongRuns } from "../widgets/LongRuns";
import { tableView } from "./blocks";
import type { DetailTable } from "./document";

function RowSparkline({ seriesRef, live }: { seriesRef: string; live: boolean }) {
  const series = useSeries(seriesRef);
  const { openDiagnostics } = useHandovers();
  if (!series) return null;
  const chart = <Sparkline series={series} geometry={presets.tableRow} />;
  if (!live) return chart;
  return (
    <button
      type="button"
      className="evidence-open"
      title="Открыть ряд на «Диагностике»"
      aria-label={`Показать на «Диагностике»: ${series.name}`}
      onClick={(e) => {
        e.stopPropagation();
        const focus = focusOfRef(seriesRef);
        if (focus) openDiagnostics(focus);
      }}
    >
      {chart}
    </button>
  );
}

export function DetailTableView({ table, live, full = false, marks = [] }: { table: DetailTable; live: boolean; full?: boolean; marks?: readonly Mark[] }) {
  const view = tableView(table, full);
  const [unfolded, setUnfolded] = useState(false);
  const rows = view.hidden > 0 && !unfolded ? table.rows.slice(0, 3) : table.rows;
  const last = table.columns.length - 1;
  return (
    <div className="detail-table">
      <h5>{table.title}</h5>
      <table>
        <thead>
          <tr>
            {view.columns.map((c, i) => (
              <th key={i} className={c.numeric ? "num" : undefined}>
                {c.label}
              </th>
            ))}
            {view.withSparklines && <th>График</th>}
          </tr>
        </thead>
        <tbody>
          {rows.map((r, ri) => (
            <tr key={ri}>
              {table.columns.map((_, ci) => {
                const cell = r.cells[ci];
                const text = cell?.text ?? "";
                return (
                  <td key={ci} className={view.columns[ci].numeric ? "num" : undefined}>
                    {ci === last && r.chart ? <RowChart chart={r.chart} fallback={text} marks={marks} /> : <LongRuns text={text} />}
                  </td>
                );
              })}
              {view.withSparklines && <td>{r.series_ref && <RowSparkline seriesRef={r.series_ref} live={live} />}</td>}
            </tr>
          ))}
        </tbody>
      </table>
      {view.hidden > 0 && (
        <button type="button" className="link-like" onClick={() => setUnfolded((u) => !u)}>
          {unfolded ? "свернуть ▴" : view.moreText}
        </button>
      )}
    </div>
  );
}
