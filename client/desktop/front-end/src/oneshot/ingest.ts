import { log } from "../ipc/log";
import { askOnce } from "./ask";
import { diagnosisSummary, ingestSkills } from "./summary";

const ingested = new Set<string>();

// After a confident scenario answer, hand its summary to the knowledge base
// in the background, once per session.
export function maybeIngest(skillId: string | null, turn: any): void {
  if (!skillId || !ingestSkills.includes(skillId)) return;
  const sessionId = turn?.session_id;
  if (typeof sessionId !== "string" || sessionId === "" || ingested.has(sessionId)) return;
  if (turn.confirmation != null || turn.ask_input != null) return;
  const summary = diagnosisSummary(turn.result);
  if (summary === null) return;
  ingested.add(sessionId);
  const fields = { trace_id: turn.trace_id, session_id: sessionId };
  const started = Date.now();
  log.info("wiki_ingest: запуск после диагностики", fields);
  askOnce("wiki_ingest", JSON.stringify({ session_summary: summary })).then(
    () => log.info("wiki_ingest: завершён", { ...fields, duration_ms: Date.now() - started }),
    (err) =>
      log.warn("wiki_ingest: фоновая сессия не завершена", {
        ...fields,
        duration_ms: Date.now() - started,
        error_type: err instanceof Error ? err.name : typeof err,
      }),
  );
}
