// Speaks to qel-mcp-1c-techlog through the official SDK's stdio client: the
// handshake, tools/list (the SDK checks every descriptor), qel/health, and
// the index job, search_events and aggregate_by_operation on a tiny
// technological-log tree written into a temp folder (the SDK checks each
// structured answer against the tool's output schema).
"use strict";
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");
const { ResultSchema } = require("@modelcontextprotocol/sdk/types.js");

const [binary] = process.argv.slice(2);

// One process folder with one hour file, as the platform lays them out: a
// posting with its code stack, a query and a lock wait.
function writeTechlog(root) {
  const dir = path.join(root, "techlog", "rphost_1");
  fs.mkdirSync(dir, { recursive: true });
  const common = "t:clientID=1,p:processName=Бух,SessionID=5";
  const records = [
    `10:00.000000-0,Context,1,${common},Context='Форма.Записать : Документ.Заказ'`,
    `10:01.500000-500000,SDBL,2,${common},Sdbl='SELECT T1.Ref FROM Document672 T1'`,
    `10:01.800000-100000,TLOCK,2,${common},Regions=AccumRg5.DIMS`,
    `10:02.000000-2000000,CALL,1,${common},Usr=Иванов,IName=IContext,MName=call`,
  ];
  fs.writeFileSync(path.join(dir, "24010112.log"), "\ufeff" + records.join("\n") + "\n");
  return path.dirname(dir);
}

// Polls the job once per request until it is final.
async function waitForJob(client, jobId) {
  for (let i = 0; i < 100000; i++) {
    const status = await client.request({ method: "qel/job_status", params: { job_id: jobId } }, ResultSchema);
    if (status.state !== "pending" && status.state !== "running") return status;
  }
  throw new Error("the index job did not end");
}

async function checkQueries(client) {
  const started = await client.callTool({ name: "index_techlog", arguments: {} });
  const job = await waitForJob(client, started.structuredContent.job_id);
  assert.equal(job.state, "done", JSON.stringify(job));

  const search = await client.callTool({ name: "search_events", arguments: { event_type: "SDBL" } });
  assert.equal(search.isError, undefined);
  assert.equal(search.structuredContent.total_matches, 1);
  assert.equal(search.structuredContent.events[0].infobase, "Бух");
  assert.equal(search.structuredContent.events[0].datetime, "2024-01-01T12:10:01.500000");

  const hour = { from: "2024-01-01T12:00:00", to: "2024-01-01T13:00:00" };
  const answer = (await client.callTool({ name: "aggregate_by_operation", arguments: hour })).structuredContent;
  assert.equal(answer.rules_version, "1");
  assert.equal(answer.total_operations, 1);
  assert.equal(answer.from, hour.from);
  const [infobase] = answer.infobases;
  assert.equal(infobase.infobase, "Бух");
  assert.equal(infobase.active_users, 1);
  const [operation] = infobase.operations;
  assert.equal(operation.key, "Форма.Записать : Документ.Заказ");
  assert.equal(operation.kind, "posting");
  assert.equal(operation.rule, "entry_point");
  assert.deepEqual(operation.calls, [
    {
      code_us: 1400000,
      duration_us: 2000000,
      end: "2024-01-01T12:10:02.000000",
      lock_us: 100000,
      session: "5",
      sql_us: 500000,
      start: "2024-01-01T12:10:00.000000",
      user: "Иванов",
    },
  ]);
}

// The launcher's initialize carries the server's configuration in _meta; the
// SDK's own initialize has none, so it is added on the way out.
class ConfiguredTransport extends StdioClientTransport {
  constructor(options, qelConfig) {
    super(options);
    this.qelConfig = qelConfig;
  }
  send(message) {
    if (message.method === "initialize") {
      message = { ...message, params: { ...message.params, _meta: { qel_config: this.qelConfig } } };
    }
    return super.send(message);
  }
}

async function check(root) {
  const qelConfig = {
    mcp_id: "1c-techlog",
    version: "0.1.0",
    techlog_dir: writeTechlog(root),
    index_db_path: path.join(root, "index.duckdb"),
  };
  const transport = new ConfiguredTransport({ command: binary, args: [], stderr: "pipe" }, qelConfig);
  const client = new Client({ name: "qel-sdk-test", version: "1.0.0" });
  await client.connect(transport);
  try {
    assert.equal(client.getServerVersion().name, "qel-mcp-1c-techlog");

    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((tool) => tool.name).sort(), [
      "aggregate_by_event",
      "aggregate_by_operation",
      "correlate_by_id",
      "events_around",
      "index_techlog",
      "search_events",
      "suggest_logcfg",
      "test.read_techlog",
    ]);
    for (const tool of tools) {
      assert.equal(tool.inputSchema.type, "object", tool.name);
      assert.equal(tool.outputSchema.type, "object", tool.name);
    }

    // A custom method, so the SDK knows no schema for it; a loose one keeps
    // every member for the checks below.
    const health = await client.request({ method: "qel/health" }, ResultSchema);
    assert.equal(health.status, "ok", JSON.stringify(health));
    assert.match(health.last_underlying_check, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$/);
    assert.equal(health.details.checks.length, 1);
    const [dirCheck] = health.details.checks;
    assert.equal(dirCheck.name, "techlog_dir");
    assert.equal(dirCheck.ok, true);
    assert.equal(typeof dirCheck.latency_ms, "number");
    assert.equal(dirCheck.message, undefined);
    assert.equal(health.details.summary, "techlog_dir ok: процессов: 1, файлов записей: 1");

    await checkQueries(client);
  } finally {
    await client.close();
  }
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "qel-techlog-sdk-"));
  try {
    await check(root);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().then(
  () => console.log("mcp sdk client: ok"),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
