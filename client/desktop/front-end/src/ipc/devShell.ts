// `npm run dev` without the program: a fake shell whose assistant answers
// every message after one tool pulse.
import { createFakeShell } from "./fakeShell";

export function installDevShell(): void {
  const shell = createFakeShell();
  let keyStored = false;
  shell.onIpc("qel/api_key.get", () => ({ present: keyStored }));
  shell.onIpc("qel/api_key.set", () => {
    keyStored = true;
    return { stored: true };
  });
  shell.onIpc("qel/disk_guard.status", () => ({ state: "none", can_enable: false, volume: null, moment: null }));
  shell.onIpc("qel/collector.status", () => ({ task: {}, update_action: "none" }));
  shell.onIpc("qel/session.start", (e) => {
    setTimeout(() => shell.emit("qel://session/session-started", { trace_id: e.trace_id, session_id: crypto.randomUUID() }), 300);
    return { trace_id: e.trace_id };
  });
  shell.onIpc("qel/user_message", (e) => {
    setTimeout(() => shell.emit("qel://session/activity", { trace_id: e.trace_id, tool_name: "sessions_list" }), 300);
    setTimeout(() => shell.emit("qel://session/assistant-turn", { trace_id: e.trace_id, text: "Это ответ без программы: **dev**." }), 1500);
    return {};
  });
  shell.onCommand("qel_ws_ensure_started", () => {
    setTimeout(() => shell.emit("qel://ws-status", "connected"), 300);
    return null;
  });
  shell.onCommand("profile_get", () => ({ commit_state: "committed", profile: { tenant_id: "default", extra: {} } }));
  shell.onCommand("qel_program_log_digest", () => ({ groups: [], omitted_records: 0, support_text: "" }));
  shell.onCommand("qel_open_logs_folder", () => null);
  shell.onCommand("qel_debug_copy_trace", () => "[]");
  window.qelShell = shell;
}
