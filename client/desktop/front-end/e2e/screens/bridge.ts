// The page's socket to the program's test bridge, passed through as it is,
// except where a step asks: a message type then fails with the executor's
// own error shape, or its answers wait until the step lets them go.
import { randomUUID } from "node:crypto";
import type { Browser, Page } from "playwright-core";

export type Bridge = {
  // Types answered with the executor's "handler … failed" error.
  failing: Set<string>;
  // Holds the answers of these types; the call lets the held ones go.
  hold: (types: readonly string[]) => () => void;
};

const handlerFailed = (id: number, type: string) =>
  JSON.stringify({
    id,
    ok: true,
    value: {
      kind: "error",
      envelope: {
        msg_id: randomUUID(),
        type: "ipc_error",
        session_id: null,
        trace_id: randomUUID(),
        ts: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
        payload: { error_code: "QEL_E_INTERNAL", human_message: `handler \`${type}\` failed: профиль среды не прочитался`, fatal: false, retryable: true },
      },
    },
  });

// The program's page in a Russian-locale window, its socket through the bridge.
export async function openThroughBridge(browser: Browser, url: string, height: number): Promise<{ page: Page; bridge: Bridge }> {
  const context = await browser.newContext({ viewport: { width: 1280, height }, locale: "ru-RU" });
  const page = await context.newPage();
  const failing = new Set<string>();
  const held = new Set<string>();
  let waiting: Array<() => void> = [];
  await page.routeWebSocket(/\/__qel\/ws/, (socket) => {
    const program = socket.connectToServer();
    const types = new Map<number, string>();
    socket.onMessage((text) => {
      const message = JSON.parse(String(text));
      const type = message.command === "ipc_send" ? message.args?.request?.type : undefined;
      if (typeof type === "string" && failing.has(type)) return socket.send(handlerFailed(message.id, type));
      if (typeof type === "string") types.set(message.id, type);
      program.send(text);
    });
    program.onMessage((text) => {
      const id = JSON.parse(String(text)).id;
      const type = types.get(id);
      types.delete(id);
      if (type !== undefined && held.has(type)) waiting.push(() => socket.send(text));
      else socket.send(text);
    });
  });
  page.on("pageerror", (err) => console.error("page error:", err.message));
  await page.goto(url);
  const hold = (list: readonly string[]) => {
    for (const t of list) held.add(t);
    return () => {
      for (const t of list) held.delete(t);
      const go = waiting;
      waiting = [];
      for (const send of go) send();
    };
  };
  return { page, bridge: { failing, hold } };
}
