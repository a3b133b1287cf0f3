import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { HatchPattern, useHatchId } from "../charts/layers";
import { normFor, levelAgainst } from "../diagnostics/norms";
import { investigationQuestion, serverDateTime, useHandovers } from "../series/handover";
import { choiceByLabel, infobaseChoice } from "../series/infobases";
import { bars, gapBoxes, hhmm, momentGroups, ticks, xOf, type MarkGroup, type MomentMark } from "./model";
import { useTimeline } from "./useTimeline";

export function DayTimeline() {
  const state = useTimeline();
  const strip = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(1000);
  useLayoutEffect(() => {
    const el = strip.current;
    if (!el) return;
    const measure = () => setWidth(el.getBoundingClientRect().width || 1000);
    measure();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []);
  const hatch = useHatchId();
  const { openInvestigation } = useHandovers();
  const [picking, setPicking] = useState<{ group: MarkGroup; opener: HTMLElement | null } | null>(null);

  const view = useMemo(() => {
    if (state.status !== "ready") return null;
    const d = state.data;
    const offset = d.overview.day_utc_offset_s ?? d.cpu?.day_utc_offset_s ?? 0;
    const norm = normFor("cpu.total", d.norms, Math.max(1, d.overview.cores ?? 0));
    return {
      ...d,
      offset,
      bars: d.cpu ? bars(d.window, d.cpu, offset, (v) => (norm ? levelAgainst(v, norm) : null)) : [],
      gaps: d.cpu ? gapBoxes(d.window, d.cpu, offset) : [],
      groups: momentGroups(d.window, d.moments, offset, width),
      ticks: ticks(d.window, offset, width),
      choice: infobaseChoice(d.extra),
    };
  }, [state, width]);

  // A refresh that no longer holds the chosen group closes its dialog.
  useEffect(() => {
    if (!picking || !view) return;
    const ids = picking.group.marks.map((m) => m.moment.id).join(",");
    if (!view.groups.some((g) => g.marks.map((m) => m.moment.id).join(",") === ids)) setPicking(null);
  }, [view, picking]);

  const investigate = (m: MomentMark) => {
    if (!view) return;
    const ib = choiceByLabel(m.moment.infobase, view.choice);
    openInvestigation({ question: investigationQuestion(m.moment.ts, view.offset, m.moment.title), infobaseId: ib?.id ?? null });
  };

  const status =
    state.status === "loading"
      ? "Загружаем данные за сутки…"
      : state.status === "failed"
        ? state.text
        : view && view.bars.length === 0
          ? "нет данных о нагрузке за сутки"
          : null;

  return (
    <section className="day-timeline" aria-label="Лента времени за сутки">
      {view && (
        <header className="day-timeline-head">
          <strong>За сутки</strong>
          <span>{serverDateTime(view.window.to, view.offset).slice(0, 10)}</span>
          <span>с {hhmm(view.window.fold, view.offset)} — крупно</span>
          <span>сейчас {hhmm(view.window.to, view.offset)}</span>
        </header>
      )}
      <div className="day-timeline-body">
        <div className="day-timeline-lanes" aria-hidden="true">
          <span>моменты</span>
          <span>процессор</span>
        </div>
        <div className="day-timeline-strip" ref={strip}>
          {view && (
            <svg width="100%" height={92} role="img" aria-label="Загрузка процессора за сутки">
              <HatchPattern id={hatch} />
              <rect className="day-focus" x={`${xOf(view.window, view.window.fold)}%`} y={0} width={`${100 - xOf(view.window, view.window.fold)}%`} height={65} />
              <line className="day-fold" x1={`${xOf(view.window, view.window.fold)}%`} x2={`${xOf(view.window, view.window.fold)}%`} y1={0} y2={65} />
              {view.gaps.map((g, i) => (
                <rect key={i} x={`${g.x}%`} y={32} width={`${g.width}%`} height={28} fill={`url(#${hatch})`}>
                  <title>{g.label}</title>
                </rect>
              ))}
              {view.bars.map((b) => (
                <rect key={b.ts} className={`day-bar${b.level ? ` level-${b.level}` : ""}`} x={`${b.x}%`} y={b.top} width={`${b.drawn}%`} height={b.height}>
                  <title>{b.label}</title>
                </rect>
              ))}
              <line className="chart-base" x1="0" x2="100%" y1={60} y2={60} />
              {view.ticks.map((t) => (
                <g key={t.ts}>
                  <line className="chart-base" x1={`${t.x}%`} x2={`${t.x}%`} y1={60} y2={65} />
                  <text className="chart-tick" x={`${t.x}%`} y={81} textAnchor={t.anchor}>
                    {t.label}
                  </text>
                </g>
              ))}
              <line className="day-now" x1="100%" x2="100%" y1={5} y2={65} />
            </svg>
          )}
          {view?.groups.map((g) => {
            const one = g.marks.length === 1;
            return (
              <button
                key={g.marks[0].moment.id}
                type="button"
                className={`day-moment${g.tone ? ` tone-${g.tone}` : ""}`}
                style={{ left: `${g.x}%` }}
                aria-label={one ? g.marks[0].label : `Выбрать момент: ${g.marks.length} · ${g.marks[0].label}`}
                title={one ? g.marks[0].label : `Моментов: ${g.marks.length}`}
                onClick={(e) => (one ? investigate(g.marks[0]) : setPicking({ group: g, opener: e.currentTarget }))}
              >
                ◆{one ? "" : <span className="day-moment-count">{g.marks.length}</span>}
              </button>
            );
          })}
          {picking && (
            <MomentPicker
              group={picking.group}
              onChoose={(m) => {
                setPicking(null);
                investigate(m);
              }}
              onClose={(returnFocus) => {
                const opener = picking.opener;
                setPicking(null);
                if (returnFocus) (opener?.isConnected ? opener : strip.current)?.focus();
              }}
            />
          )}
        </div>
      </div>
      {status && <p className="day-timeline-status muted">{status}</p>}
    </section>
  );
}

function MomentPicker({ group, onChoose, onClose }: { group: MarkGroup; onChoose: (m: MomentMark) => void; onClose: (returnFocus: boolean) => void }) {
  const dialog = useRef<HTMLDivElement>(null);
  const close = useRef<HTMLButtonElement>(null);
  useEffect(() => close.current?.focus(), []);
  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      const target = e.target as HTMLElement | null;
      if (dialog.current?.contains(target) || target?.closest(".day-moment")) return;
      onClose(false);
    };
    document.addEventListener("pointerdown", onDown);
    return () => document.removeEventListener("pointerdown", onDown);
  }, [onClose]);
  // The focus moved on past the dialog (a Tab, a click elsewhere); a window
  // that merely lost the focus keeps it open.
  const leaves = (next: EventTarget | null) => (next instanceof Node ? !dialog.current?.contains(next) : document.hasFocus());
  return (
    <div
      ref={dialog}
      role="dialog"
      aria-label="Выбор момента"
      className="day-picker"
      style={{ left: `${group.x}%` }}
      onKeyDown={(e) => e.key === "Escape" && onClose(true)}
      onBlur={(e) => leaves(e.relatedTarget) && onClose(false)}
    >
      <button ref={close} type="button" className="link-like" onClick={() => onClose(true)}>
        Закрыть выбор момента
      </button>
      {group.marks.map((m) => (
        <button key={m.moment.id} type="button" className="day-picker-item" onClick={() => onChoose(m)}>
          {m.label}
        </button>
      ))}
    </div>
  );
}
