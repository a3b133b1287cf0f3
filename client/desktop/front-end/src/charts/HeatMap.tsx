import { useMemo, useState, type MouseEvent } from "react";
import type { Family } from "../metrics/ops";
import { clockLabel, numberText } from "./format";
import { cellAt, cellOpacity, heatCells, heatFootnote, heatLabel, heatLayout, heatTooltipShift } from "./heatmap";
import { HatchPattern, useHatchId } from "./layers";

export function HeatMap({ family, onPick }: { family: Family; onPick?: (ts: number) => void }) {
  const layout = useMemo(() => heatLayout(family), [family]);
  const cells = useMemo(() => heatCells(family, layout), [family, layout]);
  const hatch = useHatchId();
  const [hover, setHover] = useState<{ row: number; col: number } | null>(null);
  const { rows, col_ts: cols, values } = family.matrix;
  const footnote = heatFootnote(family);

  if (layout.empty)
    return (
      <figure className="chart-frame heat-map">
        <figcaption>{family.name}</figcaption>
        <p className="muted">нет данных за период</p>
      </figure>
    );

  const toCell = (e: MouseEvent<SVGSVGElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return null;
    const x = ((e.clientX - box.left) / box.width) * layout.width;
    const y = ((e.clientY - box.top) / box.height) * layout.height;
    return cellAt(layout, rows.length, cols.length, x, y);
  };
  const span = Math.max(0, cols[cols.length - 1] - cols[0] + family.matrix.step_s);
  const hovered = hover && values[hover.row]?.[hover.col];
  const cellX = (c: number) => Math.round((layout.left + c * layout.colW) * 100) / 100;
  const cellY = (r: number) => Math.round((layout.top + r * layout.rowH) * 100) / 100;
  const stops = [0, 1, 2, 3, 4, 5, 6].map((i) => cellOpacity(layout.scale.min + ((layout.scale.max - layout.scale.min) * i) / 6, layout.scale));

  return (
    <figure className="chart-frame heat-map">
      <figcaption>{family.name}</figcaption>
      <div className="chart-drawing">
        <svg
          viewBox={`0 0 ${layout.width} ${layout.height}`}
          role="img"
          aria-label={heatLabel(family, layout)}
          onMouseMove={(e) => setHover(toCell(e))}
          onMouseLeave={() => setHover(null)}
          onClick={(e) => {
            const cell = toCell(e);
            if (cell && onPick) onPick(cols[cell.col]);
          }}
        >
          <HatchPattern id={hatch} />
          {cells.map((c) => (
            <path key={c.opacity ?? "none"} className={c.opacity === null ? undefined : "fill-accent"} d={c.d} opacity={c.opacity ?? undefined} fill={c.opacity === null ? `url(#${hatch})` : undefined} />
          ))}
          {rows.map((r, ri) =>
            ri % layout.labelEvery === 0 ? (
              <text key={r.series_id} className="chart-tick" x={layout.left - 6} y={cellY(ri) + layout.rowH / 2} textAnchor="end" dominantBaseline="middle">
                {r.name}
              </text>
            ) : null,
          )}
          {layout.ticks.map((t) => (
            <text key={t.index} className="chart-tick" x={t.x} y={layout.top + layout.plotH + 14} textAnchor="middle">
              {t.label}
            </text>
          ))}
          {hover && (
            <rect className="heat-outline" x={cellX(hover.col)} y={cellY(hover.row)} width={layout.colW} height={layout.rowH} fill="none" />
          )}
        </svg>
        {hover && (
          <HeatTooltip
            fx={(cellX(hover.col) + layout.colW / 2) / layout.width}
            fy={cellY(hover.row) / layout.height}
            text={`${rows[hover.row].name} · ${clockLabel(cols[hover.col], family.day_utc_offset_s, span)} · ${
              typeof hovered === "number" ? numberText(hovered, family.unit) : "нет данных"
            }`}
          />
        )}
      </div>
      <div className="heat-legend">
        <span>{numberText(layout.scale.min, family.unit)}</span>
        <svg viewBox="0 0 112 10" width={112} height={10} aria-hidden="true">
          {stops.map((o, i) => (
            <rect key={i} className="fill-accent" x={(112 / 7) * i} y={0} width={112 / 7} height={10} opacity={o} />
          ))}
        </svg>
        <span>{numberText(layout.scale.max, family.unit)}</span>
        <span className="muted">штриховка — данных не было</span>
      </div>
      {footnote && <p className="chart-note">{footnote}</p>}
    </figure>
  );
}

function HeatTooltip({ fx, fy, text }: { fx: number; fy: number; text: string }) {
  const shift = heatTooltipShift(fx, fy);
  return (
    <div className="chart-tooltip" role="tooltip" style={{ left: `${fx * 100}%`, top: `${fy * 100}%`, transform: `translate(${shift.x}%, ${shift.y}%)` }}>
      {text}
    </div>
  );
}
