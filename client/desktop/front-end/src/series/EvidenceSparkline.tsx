import { Sparkline } from "../charts/Charts";
import { sourceLabel } from "../charts/format";
import { focusOfRef, useHandovers } from "./handover";
import { useSeries } from "./SeriesContext";

// A sparkline of a referenced series; with `openable`, a button that opens it
// on the diagnostics screen.
export function EvidenceSparkline({ seriesRef, openable = false }: { seriesRef: string; openable?: boolean }) {
  const series = useSeries(seriesRef);
  const { openDiagnostics } = useHandovers();
  if (!series) return null;
  const caption = `${series.name} · источник: ${sourceLabel(series.source)}`;
  const figure = (
    <figure className="evidence-sparkline">
      <Sparkline series={series} />
      <figcaption>{caption}</figcaption>
    </figure>
  );
  if (!openable) return figure;
  const open = () => {
    const focus = focusOfRef(seriesRef);
    if (focus) openDiagnostics(focus);
  };
  return (
    <button
      type="button"
      className="evidence-open"
      title="Открыть ряд на вкладке «Диагностика»"
      aria-label={`Открыть на вкладке «Диагностика»: ${caption}`}
      onClick={open}
    >
      {figure}
    </button>
  );
}
