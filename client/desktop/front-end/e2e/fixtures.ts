// Answers of the scripted shell for a signed-in, set-up program.
export const accessKey = "qelTest01." + "a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6";

export const signedIn = `
  const f = window.__qelFake;
  f.ipc["qel/api_key.get"] = { present: true };
  f.ipc["qel/api_key.set"] = { stored: true };
  f.ipc["qel/disk_guard.status"] = { state: "none", can_enable: false, volume: null, moment: null };
  f.ipc["qel/collector.status"] = { task: {}, update_action: "none" };
  f.ipc["qel/session.start"] = {};
  f.ipc["qel/user_message"] = {};
  f.ipc["confirmation_response"] = "ack";
  f.commands["qel_ws_ensure_started"] = null;
  f.commands["qel_debug_copy_trace"] = "{}";
  f.commands["profile_get"] = {
    commit_state: "committed",
    profile: { tenant_id: "default", extra: { environment_name: "Склад, основной сервер", infobases: [{ id: "erp", name: "ERP" }] } },
  };
`;

export const noKey = `${signedIn}\nwindow.__qelFake.ipc["qel/api_key.get"] = { present: false };`;

export const renderHints = {
  sections: [
    { id: "cause", title: "Причина", fields: ["$.root_cause_class", "$.root_cause_explanation"] },
    { id: "evidence", title: "Доказательства", fields: ["$.evidence[*]"] },
  ],
  field_renderers: { "$.root_cause_class": "badge_warning", "$.evidence[*].snippet": "code_block" },
};

export const result = {
  root_cause_class: "lock_contention",
  root_cause_explanation: "Документ «Реализация» ждёт блокировку регистра «Остатки».",
  confidence: "high",
  evidence: [
    { source: "techlog", snippet: "TLOCK WaitConnections=42 Regions=AccumRg.Остатки" },
    { source: "rac", snippet: "сеанс 118: 14 мин в ожидании" },
  ],
};

export const turnText = [
  "Нашёл причину: **очередь за блокировкой** регистра.",
  "",
  "| Сеанс | Ждёт, мин |",
  "|---|---|",
  "| 118 | 14 |",
  "| 121 | 9 |",
  "",
  "Подробнее: [документация](https://its.1c.ru/db/v8323doc) и ![схема](https://cdn.example/x.png)",
].join("\n");

export const digest = {
  groups: [
    {
      level: "WARN",
      source: "collector",
      target: "qel_collector::disk",
      message: "том почти заполнен",
      count: 12,
      first_at: "2026-12-17T06:00:00Z",
      last_at: "2026-12-19T09:30:00Z",
      recent_records: [
        { timestamp: "2026-12-19T09:30:00Z", level: "WARN", source: "collector", target: "qel_collector::disk", message: "том почти заполнен" },
      ],
    },
    {
      level: "ERROR",
      source: "window",
      target: "qel::ws",
      message: "соединение с сервисом оборвалось",
      count: 3,
      first_at: "2026-12-18T08:00:00Z",
      last_at: "2026-12-18T10:12:00Z",
      recent_records: [
        { timestamp: "2026-12-18T08:00:00Z", level: "ERROR", source: "window", target: "qel::ws", message: "соединение с сервисом оборвалось" },
        { timestamp: "2026-12-18T10:12:00Z", level: "ERROR", source: "window", target: "qel::ws", message: "соединение с сервисом оборвалось" },
      ],
    },
  ],
  omitted_records: 21,
  support_text: "Сбои окна и сборщика",
};
