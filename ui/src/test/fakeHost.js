// The one stand-in for the host in interface tests. It takes the place of the bridge the window
// injects (window.__VL_IPC__), so tests run the real command layer (lib/api.js) against it.
//
//   import { installFakeHost, deferred, fail } from "../test/fakeHost.js";
//
//   const host = installFakeHost({
//     get_channels: [channel],                       // a fixed answer
//     add_channel: ({ url }) => ({ ...channel, url }), // computed from the arguments
//     remove_channel: fail("Channel not found"),     // a rejection with the host's text
//   });
//   host.answer("get_videos", deferred());          // or later, one command at a time
//   const videos = host.hold("get_videos");          // calls wait until the test settles them:
//   await waitFor(() => expect(videos.pending).toHaveLength(1));
//   await act(() => videos.pending[0].resolve([video]));   // or .reject("text")
//   act(() => host.emit("queue-updated"));           // delivers to every live subscription
//   expect(host.commands()).toEqual(["get_channels", ...]);   // app and plugin commands in
//                                                     // order, listen/unlisten left out
//   host.calls                                       // every call: { cmd, args }, in order
//
// Subscriptions: the host side registers a listener as soon as "plugin:event|listen" arrives
// (so an emit can reach it before the page has the confirmation, as in the real window) and
// confirms asynchronously, after a macrotask. `host.holdListens()` keeps confirmations back
// until `host.confirmListens()`; `host.failListens(text)` makes them fail.
//
// Unknown commands answer null; the table below gives empty lists and default settings for the
// commands the root calls at start. setup.js removes the host after each test.

export function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// An answer that fails with `text` (what the host sends for a failed command).
export const fail = (text) => () => Promise.reject(text);

const DEFAULT_ANSWERS = {
  get_channels: [],
  get_playlists: [],
  get_queue: [],
  get_adhoc_downloads: [],
  get_videos: [],
  get_playlist_videos: [],
  refresh_channel_videos: [],
  refresh_playlist_videos: [],
  extract_videos_from_page: [],
  get_settings: { download_directory: null, enable_quality_selection: false },
  get_ytdlp_version: "2023.03.04",
  is_video_downloaded: false,
  has_mp3_file: false,
  "plugin:dialog|confirm": true,
  "plugin:dialog|open": null,
};

export function installFakeHost(answers = {}) {
  const table = { ...DEFAULT_ANSWERS, ...answers };
  const calls = [];
  const callbacks = new Map();
  const pageListeners = new Map();
  const subscriptions = []; // host side: { event, eventId, handler, live }
  const held = new Map();
  let nextCallback = 1;
  let nextEventId = 1;
  let listensHeld = false;
  let listenFailure = null;
  let heldConfirmations = [];

  function answerOf(cmd, args) {
    if (held.has(cmd)) {
      const d = deferred();
      const entry = { args, resolve: d.resolve, reject: d.reject };
      const h = held.get(cmd);
      h.pending.push(entry);
      return d.promise.finally(() => {
        const i = h.pending.indexOf(entry);
        if (i >= 0) h.pending.splice(i, 1);
      });
    }
    const a = Object.prototype.hasOwnProperty.call(table, cmd) ? table[cmd] : null;
    if (a && typeof a.promise?.then === "function") return a.promise;
    try {
      return Promise.resolve(typeof a === "function" ? a(args) : clone(a));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function listen(args) {
    if (listenFailure !== null) return Promise.reject(listenFailure);
    const eventId = nextEventId++;
    subscriptions.push({ event: args.event, eventId, handler: args.handler, live: true });
    return new Promise((resolve) => {
      const confirm = () => setTimeout(() => resolve(eventId), 0);
      if (listensHeld) heldConfirmations.push(confirm);
      else confirm();
    });
  }

  const bridge = {
    invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      if (cmd === "plugin:event|listen") return listen(args);
      if (cmd === "plugin:event|unlisten") {
        for (const s of subscriptions)
          if (s.event === args.event && s.eventId === args.eventId) s.live = false;
        return Promise.resolve(null);
      }
      return answerOf(cmd, args);
    },
    transformCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: (id) => callbacks.delete(id),
    rememberListener: (event, eventId, handlerId) =>
      pageListeners.set(`${event}\u0000${eventId}`, handlerId),
    listenerHandler(event, eventId) {
      const key = `${event}\u0000${eventId}`;
      const id = pageListeners.get(key);
      pageListeners.delete(key);
      return id;
    },
  };

  const host = {
    calls,
    // Command names in order, without the event plugin's listen and unlisten.
    commands: () => calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:event|")),
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    answer(cmd, value) {
      table[cmd] = value;
    },
    // From now on calls of `cmd` wait in `.pending` until the test settles them.
    hold(cmd) {
      if (!held.has(cmd)) held.set(cmd, { pending: [] });
      return held.get(cmd);
    },
    release(cmd) {
      held.delete(cmd);
    },
    emit(event, payload = null) {
      for (const s of subscriptions) {
        if (!s.live || s.event !== event) continue;
        const cb = callbacks.get(s.handler);
        if (cb) cb({ event, id: s.eventId, payload });
      }
    },
    // Subscriptions the host still holds for `event` (listened and not yet unlistened).
    listenerCount: (event) => subscriptions.filter((s) => s.live && s.event === event).length,
    holdListens() {
      listensHeld = true;
    },
    // Every later subscription fails with `text`.
    failListens(text) {
      listenFailure = text;
    },
    confirmListens() {
      listensHeld = false;
      const pending = heldConfirmations;
      heldConfirmations = [];
      for (const c of pending) c();
    },
    uninstall() {
      if (window.__VL_IPC__ === bridge) delete window.__VL_IPC__;
    },
  };

  window.__VL_IPC__ = bridge;
  return host;
}

function clone(v) {
  return v === undefined || v === null ? null : JSON.parse(JSON.stringify(v));
}
