import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { invoke, listenEvent } from "./bridge.js";

// A stand-in for the window's bridge: records calls, answers from a table, delivers events to
// registered callbacks the way the host does.
function fakeBridge(answers) {
  const calls = [];
  const callbacks = new Map();
  const listeners = new Map();
  let next = 1;
  return {
    calls,
    invoke: (cmd, args = {}) => {
      calls.push([cmd, args]);
      const a = answers[cmd];
      return typeof a === "function" ? a(args) : Promise.resolve(a ?? null);
    },
    transformCallback: (fn) => {
      const id = next++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id) => callbacks.delete(id),
    rememberListener: (event, eventId, handlerId) =>
      listeners.set(`${event}/${eventId}`, handlerId),
    listenerHandler: (event, eventId) => listeners.get(`${event}/${eventId}`),
    fire: (handlerId, event) => callbacks.get(handlerId)?.(event),
    has: (handlerId) => callbacks.has(handlerId),
  };
}

describe("bridge", () => {
  let bridge;
  beforeEach(() => {
    bridge = fakeBridge({ "plugin:event|listen": 7 });
    window.__VL_IPC__ = bridge;
  });
  afterEach(() => delete window.__VL_IPC__);

  it("sends an empty argument object when none is given", async () => {
    await invoke("get_queue");
    expect(bridge.calls).toEqual([["get_queue", {}]]);
  });

  it("subscribes with the Any target, delivers, and drops the handler at once on unlisten", async () => {
    const seen = [];
    const unlisten = await listenEvent("queue-updated", (e) => seen.push(e.payload));
    const [cmd, args] = bridge.calls[0];
    expect(cmd).toBe("plugin:event|listen");
    expect(args).toEqual({
      event: "queue-updated",
      target: { kind: "Any" },
      handler: args.handler,
    });

    bridge.fire(args.handler, { event: "queue-updated", id: 7, payload: 1 });
    const dropping = unlisten();
    // The handler is gone before the host has answered the unlisten.
    expect(bridge.has(args.handler)).toBe(false);
    bridge.fire(args.handler, { event: "queue-updated", id: 7, payload: 2 });
    await dropping;
    expect(seen).toEqual([1]);
    expect(bridge.calls[1]).toEqual([
      "plugin:event|unlisten",
      { event: "queue-updated", eventId: 7 },
    ]);
  });

  it("fails with the host's text when the subscription fails, leaving no handler behind", async () => {
    bridge = fakeBridge({
      "plugin:event|listen": () => Promise.reject("Command plugin:event|listen not allowed by ACL"),
    });
    window.__VL_IPC__ = bridge;
    await expect(listenEvent("x", () => {})).rejects.toBe(
      "Command plugin:event|listen not allowed by ACL",
    );
    expect(bridge.has(bridge.calls[0][1].handler)).toBe(false);
  });

  it("rejects calls when the page has no bridge", async () => {
    delete window.__VL_IPC__;
    await expect(invoke("get_settings")).rejects.toThrow("bridge is not available");
  });
});
