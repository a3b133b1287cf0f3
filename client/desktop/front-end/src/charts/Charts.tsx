import { useMemo, useState, type ReactNode } from "react";
import { clockLabel, numberText, sourceLabel } from "./format";
import {
  ChangeMarks,
  GapBands,
  HatchPattern,
  HoverStrips,
  MarkList,
  ThresholdMark,
  TimeAxis,
  ValueAxis,
  useHatchId,
} from "./layers";
import {
  barWidth,
  buildModel,
  marksInRange,
  pathScale,
  presets,
  sliceTexts,
  tooltipShift,
  type ChangeMark,
  type ChartModel,
  type Geometry,
  type Slice,
  type Threshold,
} from "./model";
import { pointCount, seriesColour, stackSeries, type SeriesRecord } from "./series";

type ChartProps = {
  series: SeriesRecord;
  geometry?: Geometry;
  threshold?: Threshold | null;
  onPick?: (ts: number) => void;
  marks?: readonly ChangeMark[];
};

type Hover = { kind: "point"; index: number } | { kind: "mark"; index: number } | null;

function Tooltip({ model, x, y, children }: { model: ChartModel; x: number; y: number; children: ReactNode }) {
  const fx = x / model.geometry.width;
  const fy = y / model.geometry.height;
  const shift = tooltipShift(fx, fy);
  return (
    <div
      className="chart-tooltip"
      role="tooltip"
      style={{ left: `${fx * 100}%`, top: `${fy * 100}%`, transform: `translate(${shift.x}%, ${shift.y}%)` }}
    >
      {children}
    </div>
  );
}

function MarkTip({ model, mark }: { model: ChartModel; mark: ChangeMark & { x: number } }) {
  return (
    <Tooltip model={model} x={mark.x} y={model.plot.y}>
      {mark.lines.map((l, i) => (
        <div key={i}>{l}</div>
      ))}
    </Tooltip>
  );
}

function PointTip({ model, slice, unit }: { model: ChartModel; slice: Slice; unit: string }) {
  const t = sliceTexts(model, slice, unit);
  return (
    <Tooltip model={model} x={slice.point.x} y={slice.point.y}>
      <div className="chart-tooltip-time">{t.time}</div>
      <div className="chart-tooltip-value">{t.value}</div>
      {t.range && <div className="chart-tooltip-range">{t.range}</div>}
    </Tooltip>
  );
}

function Drawing({
  model,
  hover,
  setHover,
  marks,
  children,
  tooltip,
}: {
  model: ChartModel;
  hover: Hover;
  setHover: (h: Hover) => void;
  marks: readonly (ChangeMark & { x: number })[];
  children: ReactNode;
  tooltip: ReactNode;
}) {
  const { width, height } = model.geometry;
  return (
    <div className="chart-drawing">
      <svg viewBox={`0 0 ${width} ${height}`} role="img" aria-label={model.label} onMouseLeave={() => setHover(null)}>
        {children}
        <ChangeMarks model={model} marks={marks} onActive={(index) => setHover({ kind: "mark", index })} />
      </svg>
      {hover && tooltip}
    </div>
  );
}

function SeriesChart({ series, geometry = presets.standard, threshold = null, onPick, marks, bars }: ChartProps & { bars: boolean }) {
  // Callers build the threshold afresh on every render; its values decide.
  const [value, label, level, higherIsWorse] = [threshold?.value, threshold?.label, threshold?.level, threshold?.higherIsWorse];
  const model = useMemo(
    () => buildModel(series, geometry, { threshold: value === undefined ? null : { value, label, level, higherIsWorse }, zeroBased: bars }),
    [series, geometry, value, label, level, higherIsWorse, bars],
  );
  const placedMarks = useMemo(() => marksInRange(model, marks), [model, marks]);
  const hatch = useHatchId();
  const [hover, setHover] = useState<Hover>(null);
  if (model.empty) return <EmptyDrawing model={model} />;

  const active = hover?.kind === "point" ? model.slices[hover.index] : undefined;
  const mark = hover?.kind === "mark" ? placedMarks[hover.index] : undefined;
  const base = model.y(Math.max(0, model.scale.min));
  const width = bars ? barWidth(model) : 0;
  const tooltip = mark ? (
    <MarkTip model={model} mark={mark} />
  ) : active ? (
    <PointTip model={model} slice={active} unit={series.unit} />
  ) : null;

  return (
    <>
      <Drawing model={model} hover={hover} setHover={setHover} marks={placedMarks} tooltip={tooltip}>
        <HatchPattern id={hatch} />
        <ValueAxis model={model} unit={series.unit} />
        <TimeAxis model={model} />
        <GapBands model={model} hatch={hatch} onPick={onPick} />
        {bars ? (
          <g className="chart-bars">
            {model.segments.flat().map((p) => (
              <rect
                key={p.ts}
                x={Math.round((p.x - width / 2) * 100) / 100}
                y={Math.min(p.y, base)}
                width={width}
                height={Math.max(1, Math.abs(base - p.y))}
                rx={2}
              />
            ))}
          </g>
        ) : (
          <>
            {model.rangeShapes.map((d, i) => (
              <path key={i} className="chart-range" d={d} opacity={0.16} />
            ))}
            {model.paths.map((d, i) => (
              <path key={i} className="chart-line" d={d} transform={`scale(${pathScale})`} strokeWidth={2 / pathScale} />
            ))}
            {model.excess.map((d, i) => (
              <path key={i} className={`chart-excess lenta-only level-${model.threshold?.level}`} d={d} strokeWidth={2.25} />
            ))}
            {model.dots.map((p) => (
              <circle key={p.ts} className="chart-dot" cx={p.x} cy={p.y} r={2.5} />
            ))}
          </>
        )}
        {active && <circle className="chart-active-dot" cx={active.point.x} cy={active.point.y} r={3.5} />}
        <ThresholdMark model={model} />
        {!bars && model.endDot && (
          <circle
            className={`chart-end-dot lenta-only${model.endDot.level ? ` level-${model.endDot.level}` : ""}`}
            cx={model.endDot.x}
            cy={model.endDot.y}
            r={3.5}
          />
        )}
        <HoverStrips model={model} onActive={(index) => setHover({ kind: "point", index })} onPick={onPick} />
      </Drawing>
      <MarkList marks={placedMarks} />
    </>
  );
}

function EmptyDrawing({ model }: { model: ChartModel }) {
  return (
    <div className="chart-drawing chart-empty" role="img" aria-label={model.label}>
      <span>{model.emptyLabel}</span>
    </div>
  );
}

export const LineChart = (props: ChartProps) => <SeriesChart {...props} bars={false} />;
export const BarChart = (props: ChartProps) => <SeriesChart {...props} bars />;

export function StackedBarChart({
  title,
  series,
  geometry = presets.standard,
  onPick,
  marks,
}: {
  title: string;
  series: readonly SeriesRecord[];
  geometry?: Geometry;
  onPick?: (ts: number) => void;
  marks?: readonly ChangeMark[];
}) {
  const { record, columns } = useMemo(() => stackSeries(title, series), [title, series]);
  const model = useMemo(() => buildModel(record, geometry, { zeroBased: true }), [record, geometry]);
  const placedMarks = useMemo(() => marksInRange(model, marks), [model, marks]);
  const hatch = useHatchId();
  const [hover, setHover] = useState<Hover>(null);
  const sources = [...new Set(series.map((s) => sourceLabel(s.source)))].join(", ");
  if (model.empty) return <EmptyDrawing model={model} />;

  const base = model.y(Math.max(0, model.scale.min));
  const width = barWidth(model);
  const activeIndex = hover?.kind === "point" ? hover.index : -1;
  const activeColumn = activeIndex >= 0 ? columns[activeIndex] : undefined;
  const mark = hover?.kind === "mark" ? placedMarks[hover.index] : undefined;
  const tooltip = mark ? (
    <MarkTip model={model} mark={mark} />
  ) : activeColumn ? (
    <Tooltip model={model} x={model.x(activeColumn.ts)} y={model.y(activeColumn.total)}>
      <div className="chart-tooltip-time">{clockLabel(activeColumn.ts, model.offset, model.time.max - model.time.min)}</div>
      <div>всего {numberText(activeColumn.total, record.unit)}</div>
      {activeColumn.values.map((v, i) =>
        v === null ? null : (
          <div key={i} className="chart-tooltip-row">
            <ColourDot index={i} /> {series[i].name}: {numberText(v, series[i].unit)}
          </div>
        ),
      )}
    </Tooltip>
  ) : null;

  return (
    <>
      <Drawing model={model} hover={hover} setHover={setHover} marks={placedMarks} tooltip={tooltip}>
        <HatchPattern id={hatch} />
        <ValueAxis model={model} unit={record.unit} />
        <TimeAxis model={model} />
        <GapBands model={model} hatch={hatch} onPick={onPick} />
        <g className="chart-stack">
          {columns.map((c, ci) => {
            let top = base;
            const x = Math.round((model.x(c.ts) - width / 2) * 100) / 100;
            return (
              <g key={c.ts}>
                {c.values.map((v, si) => {
                  if (v === null || v <= 0) return null;
                  const h = Math.max(1, base - model.y(Math.max(0, model.scale.min) + v));
                  top -= h;
                  const { colour, opacity } = seriesColour(si);
                  return (
                    <rect
                      key={si}
                      className={`fill-${colour}`}
                      x={x}
                      y={Math.round(top * 100) / 100}
                      width={width}
                      height={Math.round(h * 100) / 100}
                      opacity={ci === activeIndex ? opacity : opacity * 0.82}
                    />
                  );
                })}
              </g>
            );
          })}
        </g>
        <HoverStrips model={model} onActive={(index) => setHover({ kind: "point", index })} onPick={onPick} />
      </Drawing>
      <ul className="chart-legend">
        {series.map((s, i) => (
          <li key={s.id}>
            <ColourDot index={i} /> {s.name}
          </li>
        ))}
      </ul>
      <MarkList marks={placedMarks} />
      <p className="chart-source">источник: {sources}</p>
    </>
  );
}

function ColourDot({ index }: { index: number }) {
  const { colour, opacity } = seriesColour(index);
  return <span className={`chart-colour-dot bg-${colour}`} style={{ opacity }} aria-hidden="true" />;
}

export function Sparkline({ series, geometry = presets.sparkline }: { series: SeriesRecord; geometry?: Geometry }) {
  const model = useMemo(() => buildModel(series, geometry), [series, geometry]);
  const hatch = useHatchId();
  if (model.empty) return <EmptyDrawing model={model} />;
  const last = model.last;
  const { width, height } = model.geometry;
  return (
    <div className="chart-sparkline">
      <svg viewBox={`0 0 ${width} ${height}`} role="img" aria-label={model.label}>
        <HatchPattern id={hatch} />
        <GapBands model={model} hatch={hatch} labels={false} />
        {model.paths.map((d, i) => (
          <path key={i} className="chart-line" d={d} transform={`scale(${pathScale})`} strokeWidth={1.75 / pathScale} />
        ))}
        {last && <circle className="chart-dot" cx={last.x} cy={last.y} r={2.5} />}
      </svg>
      {model.bands.length > 0 && <p className="chart-note">разрыв в данных · источник: {sourceLabel(series.source)}</p>}
    </div>
  );
}

// A figure with the series name, the drawing, a footer for charts with data
// and the source line.
export function ChartFrame({ series, footer, children }: { series: SeriesRecord; footer?: ReactNode; children: ReactNode }) {
  const hasPoints = pointCount(series) > 0;
  return (
    <figure className="chart-frame">
      <figcaption>{series.name}</figcaption>
      {children}
      {hasPoints && footer}
      <p className="chart-source">источник: {sourceLabel(series.source)}</p>
    </figure>
  );
}
