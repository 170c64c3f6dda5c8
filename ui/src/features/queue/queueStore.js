// The download queue as the page knows it: one reader of get_queue for every view that shows it
// (the sidebar's count, the grid's badges, the queue view, the page browser). A running download
// emits "queue-updated" for every output line; the reads are coalesced so a burst costs one read
// in flight and one after it, and the newest answer wins.
//
// The store follows "queue-updated" while anything holds it and reads once when the first holder
// comes; holders ask for more reads when what they show needs them. When the last holder goes,
// the subscription goes and the store forgets what it read.
import { api, followEvent } from "../../lib/api.js";
import { createRefresh } from "../../lib/refresh.js";
import { queueStatusMap } from "../../lib/videos.js";

const isActive = (item) => item?.status === "Queued" || item?.status === "Downloading";

// What the queue says per video. `statusKey` changes only when some item's id or status does,
// so views that show statuses can skip answers that only move a progress line.
const NO_STATUS = Object.freeze({ statuses: new Map(), activeCount: 0, statusKey: 0 });
const NOTHING_READ = Object.freeze({ items: [], loaded: false, status: NO_STATUS });

function signatureOf(items) {
  return items.map((item) => `${item?.video_id}\u0000${item?.status}`).join("\u0001");
}

export function createQueueStore() {
  let snapshot = NOTHING_READ;
  let signature = "";
  let holders = 0;
  let refresh = null;
  let subscription = null;
  const listeners = new Set();
  const updateHandlers = new Set();

  function publish(next) {
    snapshot = next;
    for (const listener of [...listeners]) listener();
  }

  function apply(items) {
    if (items === null) {
      if (!snapshot.loaded) publish({ ...snapshot, loaded: true });
      return;
    }
    let status = snapshot.status;
    const nextSignature = signatureOf(items);
    if (nextSignature !== signature) {
      signature = nextSignature;
      status = {
        statuses: queueStatusMap(items),
        activeCount: items.filter(isActive).length,
        statusKey: status.statusKey + 1,
      };
    }
    publish({ items, loaded: true, status });
  }

  async function load() {
    try {
      const items = await api.getQueue();
      return Array.isArray(items) ? items : [];
    } catch (e) {
      console.error("Failed to load queue", e);
      return null;
    }
  }

  function start() {
    refresh = createRefresh(load, apply);
    refresh.request();
    subscription = followEvent("queue-updated", () => {
      refresh?.request();
      for (const handler of [...updateHandlers]) handler();
    });
  }

  function stop() {
    subscription.stop();
    subscription = null;
    refresh.dispose();
    refresh = null;
    snapshot = NOTHING_READ;
    signature = "";
  }

  // Keeps the store live until the returned release is called (once).
  function hold() {
    if (holders++ === 0) start();
    let held = true;
    return () => {
      if (!held) return;
      held = false;
      if (--holders === 0) stop();
    };
  }

  // Adds `member` to `set` and holds the store until the returned function takes it out.
  function join(set, member) {
    set.add(member);
    const release = hold();
    return () => {
      set.delete(member);
      release();
    };
  }

  return {
    // For useSyncExternalStore: subscribing holds the store.
    subscribe: (listener) => join(listeners, listener),
    getSnapshot: () => snapshot,
    getStatus: () => snapshot.status,
    // Calls `handler` on every "queue-updated", after the store has asked for its read.
    onUpdate: (handler) => join(updateHandlers, handler),
    // Asks for a read (coalesced with any in flight); resolves once it has settled.
    refresh: () => (refresh ? refresh.request() : Promise.resolve()),
  };
}

export const queueStore = createQueueStore();
