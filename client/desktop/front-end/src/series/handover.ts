// Hand-overs between screens: a series to diagnostics, a moment to a new
// conversation topic.
import { createContext, useContext } from "react";
import { parseSeriesRef } from "./refs";

export type DiagnosticsFocus = { seriesId: string; from: number; to: number };
export type Investigation = { question: string; infobaseId: string | null };

export type Handovers = {
  openDiagnostics: (focus: DiagnosticsFocus) => void;
  openInvestigation: (investigation: Investigation) => void;
};

export const HandoverContext = createContext<Handovers>({ openDiagnostics: () => {}, openInvestigation: () => {} });
export const useHandovers = () => useContext(HandoverContext);

export function focusOfRef(ref: string): DiagnosticsFocus | null {
  const parsed = parseSeriesRef(ref);
  return parsed && { seriesId: parsed.seriesId, from: parsed.from, to: parsed.to };
}

const two = (n: number) => String(n).padStart(2, "0");

// DD.MM.YYYY HH:MM of the server's wall time.
export function serverDateTime(ts: number, offset: number): string {
  const d = new Date((ts + offset) * 1000);
  return `${two(d.getUTCDate())}.${two(d.getUTCMonth() + 1)}.${d.getUTCFullYear()} ${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`;
}

export function investigationQuestion(ts: number, offset: number, subject: string): string {
  return `Разберись, что случилось ${serverDateTime(ts, offset)} ± 15 минут: ${subject}`;
}

export const chartPickSubject = (chartTitle: string) => `всплеск на графике «${chartTitle}»`;
