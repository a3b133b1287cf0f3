import { useMemo } from "react";
import type { Block } from "../reports/document";
import { presets } from "./model";
import { usersCurve } from "./usersCurve";

export function UsersCurve({ block }: { block: Block }) {
  const model = useMemo(() => usersCurve(block), [block]);
  if (!model) return null;
  const { plot } = model;
  const { width, height } = presets.standard;
  const bottom = plot.y + plot.h;
  return (
    <figure className="chart-frame users-curve">
      <figcaption>{model.caption}</figcaption>
      <div className="chart-drawing">
        <svg viewBox={`0 0 ${width} ${height}`} role="img" aria-label="Время операций против числа активных пользователей">
          <g className="chart-value-axis">
            {model.valueTicks.map((t) => (
              <g key={t.label}>
                <line className="chart-grid lenta-only" x1={plot.x} x2={plot.x + plot.w} y1={t.y} y2={t.y} />
                <line className="chart-hairline blank-only" x1={plot.x} x2={plot.x + plot.w} y1={t.y} y2={t.y} />
                <text className="chart-tick" x={plot.x - 8} y={t.y} textAnchor="end" dominantBaseline="middle">
                  {t.label}
                </text>
              </g>
            ))}
          </g>
          <g className="chart-time-axis">
            <line className="chart-base" x1={plot.x} x2={plot.x + plot.w} y1={bottom} y2={bottom} />
            {model.userTicks.map((t) => (
              <text key={t.label} className="chart-tick" x={t.x} y={bottom + 14} textAnchor="middle">
                {t.label}
              </text>
            ))}
          </g>
          {model.line && <path className="chart-line" d={model.line} strokeWidth={2} />}
          {model.points.map((p, i) => (
            <circle key={i} className="chart-dot" cx={p.x} cy={p.y} r={3.5}>
              <title>{`${p.bucket} одновременно · медиана ${p.medianText}`}</title>
            </circle>
          ))}
        </svg>
      </div>
    </figure>
  );
}
