// Printing a report: the page style, the print dialog and what the full
// version must load first.
import { errText, log } from "../ipc/log";
import type { SeriesRecord } from "../charts/series";
import type { SeriesLoader } from "../series/loader";
import type { DetailTable, ReportDocument } from "./document";

// The print class brings the A4 page of the bundled style sheet; it goes away
// after the dialog, when the window is focused again, or after a minute at most.
export function printReport(onDone: () => void): void {
  const root = document.documentElement;
  let done = false;
  const finish = () => {
    if (done) return;
    done = true;
    root.classList.remove("report-printing");
    window.removeEventListener("afterprint", finish);
    window.removeEventListener("focus", finish);
    clearTimeout(timer);
    onDone();
  };
  root.classList.add("report-printing");
  window.addEventListener("afterprint", finish);
  window.addEventListener("focus", finish);
  const timer = setTimeout(finish, 60_000);
  try {
    window.print();
  } catch (err) {
    log.warn("reports.print_failed", { error: errText(err) });
    finish();
  }
}

const tableRefs = (t: DetailTable | null | undefined) => (t ? t.rows.map((r) => r.series_ref ?? "") : []);

// Every series reference of a report, once, without empty ones.
export function reportRefs(doc: ReportDocument): string[] {
  const refs = [
    ...doc.blocks.flatMap((b) => [...b.series_refs, ...b.spark_refs, ...b.details.flatMap(tableRefs)]),
    ...tableRefs(doc.infobases_view?.summary),
    ...tableRefs(doc.infobases_view?.share_by_hour),
  ];
  return [...new Set(refs.map((r) => r.trim()).filter((r) => r !== ""))];
}

// Loads through the loader in force, at most `width` at a time.
export async function prefetch(refs: readonly string[], loader: SeriesLoader, width = 6): Promise<Map<string, SeriesRecord>> {
  const out = new Map<string, SeriesRecord>();
  let next = 0;
  const worker = async () => {
    while (next < refs.length) {
      const ref = refs[next++];
      const record = await loader(ref);
      if (record) out.set(ref, record);
    }
  };
  await Promise.all(Array.from({ length: Math.min(width, refs.length) }, worker));
  return out;
}
