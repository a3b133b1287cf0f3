// A scripted window.qelShell for browser runs without the program. The test
// sets answers through window.__qelFake and emits window events with it; an
// answer may be a function of the payload, and what it throws is the error.
(() => {
  const listeners = new Map();
  const fake = {
    sent: [],
    invoked: [],
    ipc: {},
    commands: {},
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) || [])]) handler(payload);
    },
    lastTrace(type) {
      const found = fake.sent.filter((e) => e.type === type);
      return found.length ? found[found.length - 1].trace_id : null;
    },
  };
  const reply = (envelope, payload) => ({ kind: "reply", envelope: { ...envelope, type: envelope.type + ".reply", payload } });
  window.__qelFake = fake;
  window.qelShell = {
    platform: "test-bridge",
    async invoke(command, args) {
      fake.invoked.push({ command, args });
      if (command === "ipc_send") {
        const envelope = args.request;
        fake.sent.push(envelope);
        let answer = fake.ipc[envelope.type];
        if (envelope.type === "qel.log.write") return { kind: "ack" };
        if (typeof answer === "function") {
          try {
            answer = await answer(envelope.payload, envelope);
          } catch (err) {
            return { kind: "error", envelope: { payload: { error_code: err.code || "QEL_E_INTERNAL", human_message: err.message } } };
          }
        }
        if (answer === undefined) {
          return { kind: "error", envelope: { payload: { error_code: "QEL_E_INVALID_MESSAGE", human_message: "no handler" } } };
        }
        if (answer === "ack") return { kind: "ack" };
        return reply(envelope, answer);
      }
      if (!(command in fake.commands)) throw new Error("unknown command " + command);
      const answer = fake.commands[command];
      return typeof answer === "function" ? answer(args) : answer;
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
  };
})();
