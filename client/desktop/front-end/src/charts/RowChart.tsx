import { useState, type ReactNode } from "react";
import type { Mark } from "../moments/marks";
import { placeOnDays } from "../moments/marks";
import { MarkList } from "./layers";
import { daysModel, rowGeometry, spreadModel, splitModel, type RowChartData } from "./rowCharts";
import { seriesColour } from "./series";

const { width: W, height: H, base: B } = rowGeometry;

function Tip({ lines, x }: { lines: readonly string[]; x: number }) {
  const fx = x / W;
  const shift = fx < 0.12 ? 0 : fx > 0.88 ? -100 : -50;
  return (
    <div className="chart-tooltip" role="tooltip" style={{ left: `${fx * 100}%`, top: 0, transform: `translate(${shift}%, -130%)` }}>
      {lines.map((l, i) => (
        <div key={i}>{l}</div>
      ))}
    </div>
  );
}

// The row's chart, or its text where the data gives none.
export function RowChart({ chart, fallback, marks = [] }: { chart: RowChartData; fallback: ReactNode; marks?: readonly Mark[] }) {
  const [tip, setTip] = useState<{ lines: readonly string[]; x: number } | null>(null);
  let body: ReactNode = null;
  let label = "";
  let ends: readonly [string, string] | null = null;
  let after: ReactNode = null;

  if (chart.kind === "spread") {
    const m = spreadModel(chart);
    if (!m) return <>{fallback}</>;
    label = m.label;
    ends = m.ends;
    body = m.slots.map((s, i) => (
      <g key={i} onMouseEnter={() => setTip({ lines: s.tip, x: s.x + s.width / 2 })}>
        <rect x={s.x} y={0} width={s.width} height={H} fill="transparent" />
        {s.barH > 0 && <rect className="fill-accent" x={s.barX} y={B - s.barH} width={s.barW} height={s.barH} />}
      </g>
    ));
  } else if (chart.kind === "split") {
    const m = splitModel(chart);
    if (!m) return <>{fallback}</>;
    label = m.label;
    body = m.pieces.map((p, i) => {
      const { colour, opacity } = seriesColour(p.colour);
      return (
        <rect
          key={i}
          className={`fill-${colour}`}
          opacity={opacity}
          x={p.x}
          y={(H - rowGeometry.splitBar) / 2}
          width={p.width}
          height={rowGeometry.splitBar}
          rx={i === 0 || i === m.pieces.length - 1 ? 5 : 0}
          onMouseEnter={() => setTip({ lines: p.tip, x: p.x + p.width / 2 })}
        />
      );
    });
    after = <p className="row-chart-legend">{m.legend.join(" · ")}</p>;
  } else {
    const m = daysModel(chart);
    if (!m) return <>{fallback}</>;
    label = m.label;
    ends = m.ends;
    const placed = placeOnDays(m.slots, marks);
    body = (
      <>
        {m.slots.map((s, i) => (
          <g key={i} onMouseEnter={() => setTip({ lines: s.tip, x: s.x + s.width / 2 })}>
            <rect x={s.x} y={0} width={s.width} height={H} fill="transparent" />
            {s.dot !== null ? (
              <circle className="fill-accent" cx={s.x + s.width / 2} cy={B - 2.5} r={s.dot} opacity={0.5} />
            ) : (
              <rect className="fill-accent" x={s.barX} y={B - s.barH} width={s.barW} height={s.barH} />
            )}
          </g>
        ))}
        {placed.map((p, i) => (
          <g key={`m${i}`} className="chart-marks" onMouseEnter={() => setTip({ lines: p.lines, x: p.x })}>
            <line x1={p.x} x2={p.x} y1={0} y2={H} strokeWidth={1.5} />
            <rect x={p.x - 4} y={0} width={8} height={H} fill="transparent" />
          </g>
        ))}
      </>
    );
    after = <MarkList marks={placed} />;
  }

  return (
    <div className="row-chart">
      <div className="chart-drawing" onMouseLeave={() => setTip(null)}>
        <svg viewBox={`0 0 ${W} ${H}`} width={W} height={H} role="img" aria-label={label}>
          {chart.kind !== "split" && <line className="chart-base" x1={0} x2={W} y1={B} y2={B} opacity={0.3} />}
          {body}
        </svg>
        {tip && <Tip lines={tip.lines} x={tip.x} />}
      </div>
      {ends && (
        <div className="row-chart-ends">
          <span>{ends[0]}</span>
          <span>{ends[1]}</span>
        </div>
      )}
      {after}
    </div>
  );
}
