// Speaks to qel-mcp-1c-techlog through the official SDK's stdio client: the
// handshake, tools/list (the SDK checks every descriptor) and qel/health on a
// tiny technological-log tree written into a temp folder.
"use strict";
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");
const { ResultSchema } = require("@modelcontextprotocol/sdk/types.js");

const [binary] = process.argv.slice(2);

// One process folder with one hour file, as the platform lays them out.
function writeTechlog(root) {
  const dir = path.join(root, "techlog", "rphost_1");
  fs.mkdirSync(dir, { recursive: true });
  const records = ["00:01.000001-5,CALL,1,process=rphost", "00:02.000002-7,CALL,1,process=rphost"];
  fs.writeFileSync(path.join(dir, "24010112.log"), "\ufeff" + records.join("\n") + "\n");
  return path.dirname(dir);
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
