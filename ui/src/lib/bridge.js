// The page's way to the host: commands and events over the bridge the window injects into the
// top frame (window.__VL_IPC__).

function ipc() {
  const bridge = window.__VL_IPC__;
  if (!bridge) throw new Error("the host bridge is not available");
  return bridge;
}

// Calls a host command; resolves with its result (ArrayBuffer for binary answers) or rejects
// with its error text.
export function invoke(cmd, args = {}) {
  try {
    return ipc().invoke(cmd, args);
  } catch (e) {
    return Promise.reject(e);
  }
}

// Drops a subscription: the handler sees no event from the moment this is called.
export async function unlistenEvent(event, eventId) {
  const bridge = ipc();
  const handlerId = bridge.listenerHandler(event, eventId);
  if (handlerId !== undefined) bridge.unregisterCallback(handlerId);
  await invoke("plugin:event|unlisten", { event, eventId });
}

// Follows a host event; resolves, once the host has confirmed, with the unsubscribe operation.
export async function listenEvent(event, handler) {
  const bridge = ipc();
  const handlerId = bridge.transformCallback(handler);
  let eventId;
  try {
    eventId = await invoke("plugin:event|listen", {
      event,
      target: { kind: "Any" },
      handler: handlerId,
    });
  } catch (e) {
    bridge.unregisterCallback(handlerId);
    throw e;
  }
  bridge.rememberListener(event, eventId, handlerId);
  return () => unlistenEvent(event, eventId);
}

// Plugin operations the views call directly.
export const dialog = {
  confirm: (message, title, kind = "warning") =>
    invoke("plugin:dialog|confirm", { message, title, kind }),
  open: (options) => invoke("plugin:dialog|open", { options }),
  message: (message) => invoke("plugin:dialog|message", { message }),
};

export const opener = {
  revealItemInDir: (path) => invoke("plugin:opener|reveal_item_in_dir", { paths: [path] }),
};

export const fs = {
  readFile: async (path) => new Uint8Array(await invoke("plugin:fs|read_file", { path })),
};
