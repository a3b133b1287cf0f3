const cut = (v: unknown, n: number) => (typeof v === "string" ? v.trim().slice(0, n) : "");

export const ingestSkills = ["diagnose_slow_now", "investigate_document_not_posting", "investigate_scheduled_job_failure"];

// A short text of a confident diagnosis for the knowledge base, or null.
export function diagnosisSummary(result: any): string | null {
  const cause = cut(result?.root_cause_class, 100);
  if (cause === "" || cause === "unknown") return null;
  if (result?.confidence !== "high" && result?.confidence !== "medium") return null;
  const evidence = (Array.isArray(result?.evidence) ? result.evidence.slice(0, 3) : [])
    .map((e: any) => ({ source: cut(e?.source, 40), snippet: cut(e?.snippet, 550) }))
    .filter((e: { snippet: string }) => e.snippet !== "")
    .map((e: { source: string; snippet: string }) => `${e.source}: ${e.snippet}`);
  if (evidence.length === 0) return null;
  const actions = (Array.isArray(result?.recommendations) ? result.recommendations.slice(0, 3) : [])
    .map((r: any) => cut(r?.action, 250))
    .filter((a: string) => a !== "");
  const lines = [
    `Итог: ${cut(result?.summary, 240)}`,
    `Причина: ${cause}`,
    `Объяснение: ${cut(result?.root_cause_explanation, 1000)}`,
    `Доказательства:\n${evidence.join("\n")}`,
    `Рекомендации:\n${actions.join("\n")}`,
  ];
  return lines.join("\n").slice(0, 4000);
}
