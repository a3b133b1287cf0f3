import { describe, expect, it, vi } from "vitest";
import { installFakeShell } from "./fakeShell";
import { buildEnvelope, envelopeTime } from "./envelope";
import { notify, request } from "./client";
import { IpcRequestError, userErrorText } from "./requestError";
import { uuidV4 } from "./uuid";
import { sendConfirmationResponse, setApiKey } from "./ops";
import { subscribeAll } from "./events";

const uuidShape = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe("envelope", () => {
  it("writes ts to whole seconds", () => {
    expect(envelopeTime(new Date(Date.UTC(2026, 2, 1, 10, 15, 30, 987)))).toBe("2026-03-01T10:15:30Z");
  });

  it("has a fresh trace id unless given one, and null session and reply", () => {
    const e = buildEnvelope("qel/x", { a: 1 }, { traceId: "t" });
    expect(Object.keys(e)).toEqual(["msg_id", "type", "session_id", "trace_id", "in_reply_to", "ts", "payload"]);
    expect(e).toMatchObject({ type: "qel/x", session_id: null, trace_id: "t", in_reply_to: null, payload: { a: 1 } });
    expect(buildEnvelope("qel/x", {}).trace_id).toMatch(uuidShape);
  });

  it.each([
    ["random source only", { getRandomValues: (b: Uint8Array) => b.fill(0xff) }],
    ["no source at all", undefined],
  ])("makes version 4 UUIDs with %s", (_, source) => {
    for (let i = 0; i < 20; i++) expect(uuidV4(source as any)).toMatch(uuidShape);
  });
});

describe("request and notification", () => {
  it("fails an acknowledged request with QEL_E_INVALID_MESSAGE", async () => {
    const shell = installFakeShell();
    shell.onIpc("qel/api_key.get", () => undefined);
    const err = await request("qel/api_key.get", {}).catch((e) => e);
    expect(err).toBeInstanceOf(IpcRequestError);
    expect(err.code).toBe("QEL_E_INVALID_MESSAGE");
    expect(err.message).toBe("QEL_E_INVALID_MESSAGE on qel/api_key.get: Expected reply for qel/api_key.get, got ack");
    expect(userErrorText(err)).toBe("Expected reply for qel/api_key.get, got ack");
  });

  it("carries the handler's code and human message", async () => {
    const shell = installFakeShell();
    shell.onIpc("qel/api_key.set", () => {
      throw { code: "QEL_E_INTERNAL", message: "хранилище недоступно" };
    });
    const err = await setApiKey("k").catch((e) => e);
    expect(err.message.startsWith("QEL_E_INTERNAL on qel/api_key.set: ")).toBe(true);
    expect(userErrorText(err)).toBe("хранилище недоступно");
  });

  it.each([
    ["handler `qel/metrics.sources` failed: хранилище показателей не открылось", "хранилище показателей не открылось"],
    ["invalid payload for `qel/access.check`: запрос не того вида", "запрос не того вида"],
    ["Сервис отправок недоступен", "Сервис отправок недоступен"],
  ])("shows %j without the executor's lead", async (message, text) => {
    const shell = installFakeShell();
    shell.onIpc("qel/metrics.sources", () => {
      throw { code: "QEL_E_INTERNAL", message };
    });
    expect(userErrorText(await request("qel/metrics.sources", {}).catch((e) => e))).toBe(text);
  });

  it("accepts a reply to a notification", async () => {
    const shell = installFakeShell();
    shell.onIpc("confirmation_response", () => ({ ok: true }));
    await expect(notify("confirmation_response", {})).resolves.toBeUndefined();
  });

  it("passes a refused command through unchanged", async () => {
    const shell = installFakeShell();
    const refusal = new Error("QEL_E_INVALID_MESSAGE: bad");
    shell.invoke = () => Promise.reject(refusal);
    await expect(request("qel/x", {})).rejects.toBe(refusal);
  });

  it("answers a confirmation without a directory key unless one was chosen", async () => {
    const shell = installFakeShell();
    shell.onIpc("confirmation_response", () => undefined);
    await sendConfirmationResponse({ requestId: "r", confirmed: false });
    await sendConfirmationResponse({ requestId: "r", confirmed: false, techlogDir: "/d" });
    expect(Object.keys(shell.sent[0].payload as object)).toEqual(["request_id", "confirmed", "timestamp"]);
    expect(shell.sent[1].payload).toMatchObject({ techlog_dir: "/d" });
  });
});

describe("subscriptions", () => {
  it("releases the started ones when one fails", async () => {
    const shell = installFakeShell();
    const listen = shell.listen;
    shell.listen = vi.fn((event, handler) => {
      if (event === "b") throw new Error("no b");
      return listen(event, handler);
    });
    await expect(subscribeAll([["a", () => {}], ["b", () => {}]])).rejects.toThrow("no b");
    expect(shell.listenerCount("a")).toBe(0);
  });
});
