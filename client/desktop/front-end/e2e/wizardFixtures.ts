// The executor's answers during a first run: the profile not committed yet,
// auto-detection reporting its phases over three polls.
import { signedIn } from "./fixtures";

export const detected = {
  fields: {
    cluster_address: "srv-1c:1545",
    cluster_id: "5f0c6a2e-1b1c-4c1e-9a51-0d1f2a3b4c5d",
    onec_cluster_host: "srv-1c",
    onec_cluster_port: 1541,
    platform_version: "8.3.24.1548",
    platform_path: "C:\\Program Files\\1cv8\\8.3.24.1548\\bin\\ragent.exe",
    infobases: [
      { id: "b1", name: "УТ Склад", dbms: "MSSQLServer", db_server: "sql-01", db_name: "ut_sklad" },
      { id: "b2", name: "УТ Тестовая копия", dbms: "", db_server: "", db_name: "" },
    ],
    dbms_version: "16.0.4135",
    dbms_read_only_ok: true,
    db_trust_server_certificate: false,
    eventlog_format_ok: true,
    os_type: "windows",
    os_description: "по ответу WinRM",
    eventlog_dirs: [{ infobase_id: "B1", path: "C:\\srvinfo\\reg_1541\\b1\\1Cv8Log" }],
  },
  phases: [
    { phase: "T1", status: { state: "ok" } },
    { phase: "T2", status: { state: "ok" } },
    { phase: "T3", status: { state: "ok" } },
    { phase: "T4", status: { state: "ok" } },
    { phase: "T5", status: { state: "failed", category: "network_refused" } },
    { phase: "T6", status: { state: "skipped" } },
  ],
};

const polls = [
  { phases: [{ phase: "T1", status: { state: "running" } }, { phase: "T2", status: { state: "pending" } }], done: false },
  {
    phases: [
      { phase: "T1", status: { state: "ok" } },
      { phase: "T2", status: { state: "ok" } },
      { phase: "T3", status: { state: "running" } },
      { phase: "T4", status: { state: "running" } },
      { phase: "T5", status: { state: "pending" } },
      { phase: "T6", status: { state: "pending" } },
    ],
    done: false,
  },
  { phases: detected.phases, done: true },
];

export const firstRun = `${signedIn}
  const w = window.__qelFake;
  w.patches = [];
  w.committed = false;
  w.polls = 0;
  w.commands["profile_get"] = { commit_state: "absent", profile: null };
  w.commands["profile_set"] = (args) => { w.patches.push(JSON.parse(JSON.stringify(args.patch))); return {}; };
  w.commands["profile_commit"] = () => { w.committed = true; return {}; };
  w.ipc["qel/keychain.store"] = (p) => ({ stored: true, alias: "com.qel." + p.tenant_id + "." + p.purpose + "::" + p.account });
  w.ipc["qel/autodetect.run"] = { job_id: "job-7" };
  w.ipc["qel/autodetect.reset"] = {};
  w.ipc["qel/autodetect.status"] = () => ${JSON.stringify(polls)}[Math.min(w.polls++, 2)];
  w.ipc["qel/autodetect.result"] = ${JSON.stringify(detected)};
  w.ipc["qel/capabilities.detect"] = { capabilities: { designer: "detected", ssh_linux: "recommended_but_declined" } };
  w.ipc["qel/advisory.record"] = {};
`;
