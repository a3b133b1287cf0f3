// Speaks to qel-mcp-1c-eventlog through the official SDK's stdio client: the
// handshake, tools/list (the SDK checks every descriptor) and a search_events
// call (the SDK checks structuredContent against the tool's outputSchema).
"use strict";
const assert = require("node:assert/strict");
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");

const [binary, eventlogPath] = process.argv.slice(2);

// The launcher's initialize carries the server's configuration in _meta; the
// SDK's own initialize has none, so it is added on the way out.
class ConfiguredTransport extends StdioClientTransport {
  send(message) {
    if (message.method === "initialize") {
      message = {
        ...message,
        params: {
          ...message.params,
          _meta: { qel_config: { mcp_id: "1c-eventlog", version: "0.1.0", eventlog_path: eventlogPath } },
        },
      };
    }
    return super.send(message);
  }
}

async function main() {
  const transport = new ConfiguredTransport({ command: binary, args: [], stderr: "pipe" });
  const client = new Client({ name: "qel-sdk-test", version: "1.0.0" });
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, "qel-mcp-1c-eventlog");

  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((tool) => tool.name),
    ["audit_query", "search_by_object", "search_events", "test.read_eventlog", "timeline", "user_activity"],
  );
  for (const tool of tools) {
    assert.equal(tool.inputSchema.type, "object", tool.name);
    assert.equal(tool.outputSchema.type, "object", tool.name);
  }

  const result = await client.callTool({ name: "search_events", arguments: { limit: 2 } });
  assert.notEqual(result.isError, true);
  const answer = result.structuredContent;
  assert.equal(answer.limit, 2);
  assert.equal(answer.returned, answer.events.length);
  assert.ok(answer.returned > 0, "the fixture holds events");
  assert.ok(answer.total_matches >= answer.returned);

  // Every other tool once: the SDK refuses an answer its outputSchema does not
  // describe, so documents and answers cannot drift apart unnoticed.
  const objectId = "3f2504e0-4f89-11d3-9a0c-0305e82c3302";
  for (const [name, args] of [
    ["test.read_eventlog", {}],
    ["search_by_object", { object_id: objectId }],
    ["audit_query", { object_id: objectId }],
    ["user_activity", { user: "Администратор" }],
    ["timeline", { step: "day" }],
  ]) {
    const called = await client.callTool({ name, arguments: args });
    assert.notEqual(called.isError, true, name);
    assert.equal(typeof called.structuredContent, "object", name);
  }

  await assert.rejects(client.callTool({ name: "no_such_tool", arguments: {} }), (error) => {
    assert.equal(error.code, -32601);
    assert.equal(error.data.qel_code, "QEL_E_INVALID_ARGS");
    assert.equal(error.data.human_message, 'Такой инструмент не зарегистрирован в 1c-eventlog MCP.');
    return true;
  });
  await client.close();
}

main().then(
  () => console.log("mcp sdk client: ok"),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
