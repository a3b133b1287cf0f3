import { useState } from "react";
import { LineChart, Sparkline } from "../charts/Charts";
import { UsersCurve } from "../charts/UsersCurve";
import { sourceLabel } from "../charts/format";
import { presets } from "../charts/model";
import type { Mark } from "../moments/marks";
import { EvidenceSparkline } from "../series/EvidenceSparkline";
import { focusOfRef, useHandovers } from "../series/handover";
import { useSummedSeries } from "../series/SeriesContext";
import { badges, blockCoverage, blockQuestion, changeTone, coverageStrip, coverageText, emptyPanelText, type Coverage, mainText, panelCharts, preliminaryNote, progress, sparkRefs } from "./blocks";
import { DetailTableView } from "./DetailTableView";
import { sourcesLine, type Block, type ReportDocument } from "./document";

export type BlockLinks = {
  live: boolean;
  infobaseName: string | null;
  openSources?: (focus: string | null) => void;
};

const sourceFocus: Record<string, string> = { techlog: "techlog", dbms: "query_store", bsp: "bsp_export" };

function BlockSparkline({ refs }: { refs: string[] }) {
  const series = useSummedSeries(refs);
  return series ? <Sparkline series={series} geometry={presets.blockRow} /> : null;
}

function MainChart({ refs, marks }: { refs: string[]; marks: readonly Mark[] }) {
  const series = useSummedSeries(refs);
  if (!series) return null;
  const caption = `${refs.length > 1 ? "Все базы · " : ""}${series.name} · источник: ${sourceLabel(series.source)}`;
  return (
    <figure className="chart-frame">
      <figcaption>{caption}</figcaption>
      <LineChart series={series} marks={marks} />
    </figure>
  );
}

function CoverageStrip({ coverage, report }: { coverage: Coverage; report: ReportDocument }) {
  const strip = coverageStrip(coverage, report.header.period);
  return (
    <div role="img" aria-label={strip.name} title={strip.name} className="coverage-strip">
      {strip.marks.map((m, i) => (
        <span key={i} className="coverage-gap" style={{ left: `${m.left}%`, width: `${m.width}%` }} />
      ))}
    </div>
  );
}

function Panel({ block, report, links, marks, full }: { block: Block; report: ReportDocument; links: BlockLinks; marks: readonly Mark[]; full: boolean }) {
  const { openInvestigation, openDiagnostics } = useHandovers();
  const charts = panelCharts(block);
  const empty = block.details.length === 0 && charts.main.length === 0 && charts.further.length === 0;
  const coverage = blockCoverage(block);
  const coverageLine = coverage ? coverageText(coverage, report.day_utc_offset_s, full) : "";
  const diagnosticsRef = sparkRefs(block)[0] ?? charts.main[0] ?? charts.further[0];
  return (
    <div role="region" aria-label={`Подробности: ${block.title}`} className="block-panel">
      {empty ? (
        <p className="muted">{emptyPanelText(block)}</p>
      ) : (
        <>
          {block.details.map((t, i) => (
            <DetailTableView key={i} table={t} live={links.live} full={full} marks={marks} />
          ))}
          {block.id === "users" && <UsersCurve block={block} />}
          {charts.main.length > 0 && <MainChart refs={charts.main} marks={marks} />}
          {charts.further.map((r) => (
            <EvidenceSparkline key={r} seriesRef={r} openable={links.live} />
          ))}
        </>
      )}
      <p className="chart-source">
        {block.sources.length > 0 ? sourcesLine(block.sources) : "источник: пока нет"}
        {coverageLine && ` · ${coverageLine}`}
      </p>
      {full && coverage && <CoverageStrip coverage={coverage} report={report} />}
      {links.live && (
        <div className="block-actions">
          <button
            type="button"
            className="btn btn-ghost btn-sm"
            onClick={() =>
              openInvestigation({
                question: blockQuestion(block, {
                  server: report.header.server,
                  infobaseName: links.infobaseName,
                  period: report.header.period,
                  offset: report.day_utc_offset_s,
                }),
                infobaseId: report.header.infobase === "all" ? null : report.header.infobase,
              })
            }
          >
            Открыть расследование
          </button>
          <button
            type="button"
            className="btn btn-ghost btn-sm"
            disabled={!diagnosticsRef}
            title={diagnosticsRef ? undefined : "У блока пока нет рядов для графика"}
            onClick={() => {
              const focus = diagnosticsRef && focusOfRef(diagnosticsRef);
              if (focus) openDiagnostics(focus);
            }}
          >
            Показать на «Диагностике»
          </button>
        </div>
      )}
    </div>
  );
}

export function BlocksList({ report, links, marks, full = false }: { report: ReportDocument; links: BlockLinks; marks: readonly Mark[]; full?: boolean }) {
  const [open, setOpen] = useState<Set<string>>(new Set());
  const toggle = (id: string) =>
    setOpen((o) => {
      const next = new Set(o);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  return (
    <ol className="report-blocks">
      {report.blocks.map((b, i) => {
        const isOpen = full || open.has(b.id);
        const badge = badges[b.state];
        const note = preliminaryNote(b);
        const share = progress(b);
        const refs = sparkRefs(b);
        const change = b.headline?.change;
        return (
          <li key={b.id} className="report-block">
            <div className="block-row" onClick={() => toggle(b.id)}>
              <span className="block-number">{i + 1}</span>
              <div className="block-title">
                <button type="button" aria-expanded={isOpen} onClick={(e) => (e.stopPropagation(), toggle(b.id))}>
                  {isOpen ? "▾" : "▸"} {b.title}
                </button>
                {b.scope === "server" && <span className="muted"> весь сервер</span>}
                {b.sources.length > 0 && <div className="chart-source">{sourcesLine(b.sources)}</div>}
              </div>
              <div className="block-main">
                {badge &&
                  (b.state === "needs_enable" && links.openSources ? (
                    <button
                      type="button"
                      className={`badge badge-${badge.tone}`}
                      onClick={(e) => {
                        e.stopPropagation();
                        links.openSources!(sourceFocus[b.enable_source ?? ""] ?? null);
                      }}
                    >
                      {badge.text}
                    </button>
                  ) : (
                    <span className={`badge badge-${badge.tone}`}>{badge.text}</span>
                  ))}{" "}
                <span>{mainText(b)}</span>
                {change && <span className={`change-${changeTone(change.verdict)}`}> {change.text}</span>}
                {note && <span className="muted"> {note}</span>}
                {share !== null && <progress aria-label="Собрано истории" max={100} value={Math.round(share * 100)} />}
              </div>
              <div className="block-spark">{refs.length > 0 && <BlockSparkline refs={refs} />}</div>
            </div>
            {isOpen && <Panel block={b} report={report} links={links} marks={marks} full={full} />}
          </li>
        );
      })}
    </ol>
  );
}
