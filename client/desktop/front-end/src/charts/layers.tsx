// SVG layers shared by the line, bar and stacked charts.

import { useId, type MouseEvent } from "react";
import { numberText } from "./format";
import type { Band, ChartModel, ChangeMark, Slice } from "./model";

export function HatchPattern({ id }: { id: string }) {
  return (
    <defs>
      <pattern id={id} width="6" height="6" patternUnits="userSpaceOnUse" patternTransform="rotate(45)">
        <line x1="0" y1="0" x2="0" y2="6" className="chart-hatch" />
      </pattern>
    </defs>
  );
}

export function useHatchId(): string {
  return `hatch-${useId().replace(/:/g, "")}`;
}

// Field grid (one look), hairlines (the other look) and tick labels (both).
// The labels of an axis are spans of one text: the browser lays out every
// text element with a cost of its own, and a span placed by its own x, y,
// anchor and baseline draws its glyphs where a text element of its own would.
// About the width of one digit of the 11-unit tick labels.
const tickGlyph = 6.2;

export function ValueAxis({ model, unit }: { model: ChartModel; unit: string }) {
  const { plot } = model;
  return (
    <g className="chart-value-axis">
      {model.scale.ticks.map((t) => {
        const y = model.y(t);
        return (
          <g key={t}>
            <line className="chart-grid lenta-only" x1={plot.x} x2={plot.x + plot.w} y1={y} y2={y} />
            <line className="chart-hairline blank-only" x1={plot.x} x2={plot.x + plot.w} y1={y} y2={y} />
          </g>
        );
      })}
      <text className="chart-tick">
        {model.scale.ticks.map((t) => {
          const text = numberText(t);
          const room = plot.x - 8 - 2;
          // A label wider than the room left of the axis is narrowed into it, not cut.
          const squeeze = text.length * tickGlyph > room ? { textLength: room, lengthAdjust: "spacingAndGlyphs" } : {};
          return (
            <tspan key={t} x={plot.x - 8} y={model.y(t)} textAnchor="end" dominantBaseline="middle" {...squeeze}>
              {text}
            </tspan>
          );
        })}
      </text>
      {/* Over the axis line itself, right of every tick label, so a wide top label never meets it. */}
      {unit !== "" && (
        <text className="chart-unit" x={plot.x} y={plot.y - 2}>
          {unit}
        </text>
      )}
    </g>
  );
}

export function TimeAxis({ model }: { model: ChartModel }) {
  const { plot, geometry } = model;
  const bottom = plot.y + plot.h;
  return (
    <g className="chart-time-axis">
      <line className="chart-base" x1={plot.x} x2={plot.x + plot.w} y1={bottom} y2={bottom} />
      <text className="chart-tick">
        {model.timeTicks.map((t, i) => (
          <tspan key={i} x={t.x} y={bottom + 14} textAnchor={t.anchor}>
            {t.label}
          </tspan>
        ))}
      </text>
      <text className="chart-axis-title" x={geometry.width - 2} y={geometry.height - 2} textAnchor="end">
        время
      </text>
    </g>
  );
}

export function GapBands({
  model,
  hatch,
  labels = true,
  onPick,
}: {
  model: ChartModel;
  hatch: string;
  labels?: boolean;
  onPick?: (ts: number) => void;
}) {
  const { plot } = model;
  const pick = (b: Band) => onPick?.(Math.round((b.from + b.to) / 2));
  return (
    <g className="chart-gaps">
      {model.bands.map((b, i) => (
        <g key={i} className={onPick ? "chart-gap pickable" : "chart-gap"} onClick={onPick ? () => pick(b) : undefined}>
          <title>{b.title}</title>
          <rect x={b.left} y={plot.y} width={b.right - b.left} height={plot.h} fill={`url(#${hatch})`} />
          {labels && b.labelled && (
            <text className="chart-gap-label" x={(b.left + b.right) / 2} y={plot.y + plot.h / 2} textAnchor="middle">
              нет данных
            </text>
          )}
        </g>
      ))}
    </g>
  );
}

export function ThresholdMark({ model }: { model: ChartModel }) {
  const t = model.threshold;
  if (!t) return null;
  const { plot } = model;
  const labelY = model.scale.off === "above" ? t.y + 11 : t.y - 4;
  return (
    <g className={`chart-threshold level-${t.level}`}>
      {t.onScale && <line x1={plot.x} x2={plot.x + plot.w} y1={t.y} y2={t.y} strokeDasharray="6 4" strokeWidth={1.5} />}
      <text x={plot.x + plot.w - 4} y={labelY} textAnchor="end">
        <title>{t.label}</title>
        {t.label}
      </text>
    </g>
  );
}

// One invisible layer over the plot finds the strip under the pointer: a
// month of five-minute points would otherwise be thousands of elements.
export function HoverStrips({
  model,
  onActive,
  onPick,
}: {
  model: ChartModel;
  onActive: (i: number) => void;
  onPick?: (ts: number) => void;
}) {
  const { plot, geometry } = model;
  const at = (e: MouseEvent<SVGRectElement>) => {
    const box = e.currentTarget.ownerSVGElement?.getBoundingClientRect();
    if (!box || box.width === 0) return -1;
    return sliceAt(model.slices, ((e.clientX - box.left) / box.width) * geometry.width);
  };
  return (
    <rect
      className="chart-strips"
      x={plot.x}
      y={plot.y}
      width={plot.w}
      height={plot.h}
      fill="transparent"
      onMouseMove={(e) => {
        const i = at(e);
        if (i >= 0) onActive(i);
      }}
      onClick={(e) => {
        const i = at(e);
        if (i >= 0 && onPick) onPick(model.slices[i].point.ts);
      }}
    />
  );
}

// The strip holding x: the last one whose left edge is at or before it.
export function sliceAt(slices: readonly Slice[], x: number): number {
  let lo = 0;
  let hi = slices.length - 1;
  if (hi < 0 || x < slices[0].left || x > slices[hi].right) return -1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (slices[mid].left <= x) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

export function ChangeMarks({
  model,
  marks,
  onActive,
}: {
  model: ChartModel;
  marks: readonly (ChangeMark & { x: number })[];
  onActive: (i: number) => void;
}) {
  const { plot } = model;
  return (
    <g className="chart-marks">
      {marks.map((m, i) => (
        <g key={i} onMouseEnter={() => onActive(i)}>
          <line x1={m.x} x2={m.x} y1={plot.y} y2={plot.y + plot.h} strokeWidth={1.5} />
          <rect x={m.x - 4} y={plot.y} width={8} height={plot.h} fill="transparent" />
        </g>
      ))}
    </g>
  );
}

export function MarkList({ marks }: { marks: readonly ChangeMark[] }) {
  if (marks.length === 0) return null;
  return (
    <ul className="chart-mark-list">
      {marks.flatMap((m, i) => m.lines.map((line, j) => <li key={`${i}-${j}`}>{line}</li>))}
    </ul>
  );
}
