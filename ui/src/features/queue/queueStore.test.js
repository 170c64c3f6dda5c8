import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { waitFor } from "@testing-library/react";
import { createQueueStore } from "./queueStore.js";
import { fail, installFakeHost } from "../../test/fakeHost.js";

const item = (video_id, status, progress = "") => ({
  video_id,
  video_url: `https://www.youtube.com/watch?v=${video_id}`,
  video_title: `Title ${video_id}`,
  channel_id: "UC1",
  channel_name: "Chan",
  status,
  progress,
  error: null,
  format_id: null,
});

beforeEach(() => vi.spyOn(console, "error").mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

describe("queue store", () => {
  it("tells a status change from a progress line", async () => {
    let queue = [item("a", "Downloading", "1%"), item("b", "Queued"), item("c", "Completed")];
    const host = installFakeHost({ get_queue: () => queue });
    const store = createQueueStore();
    const release = store.subscribe(() => {});
    await waitFor(() => expect(store.getSnapshot().loaded).toBe(true));
    const first = store.getStatus();
    expect(first.activeCount).toBe(2);
    expect([...first.statuses]).toEqual([
      ["a", "Downloading"],
      ["b", "Queued"],
      ["c", "Completed"],
    ]);

    queue = [item("a", "Downloading", "42%"), item("b", "Queued"), item("c", "Completed")];
    host.emit("queue-updated");
    await waitFor(() => expect(store.getSnapshot().items[0].progress).toBe("42%"));
    expect(store.getStatus()).toBe(first);

    queue = [item("a", "Completed"), item("b", "Downloading", "0%"), item("c", "Completed")];
    host.emit("queue-updated");
    await waitFor(() => expect(store.getStatus().statuses.get("a")).toBe("Completed"));
    expect(store.getStatus().statusKey).toBe(first.statusKey + 1);
    expect(store.getStatus().activeCount).toBe(1);

    // The same statuses under other ids count as a change too.
    queue = [item("x", "Completed"), item("b", "Downloading", "0%"), item("c", "Completed")];
    host.emit("queue-updated");
    await waitFor(() => expect(store.getStatus().statusKey).toBe(first.statusKey + 2));
    release();
  });

  it("shares one subscription and one read per update, and forgets all when the last holder goes", async () => {
    const host = installFakeHost({ get_queue: [item("a", "Queued")] });
    const store = createQueueStore();
    const seen = [];
    const releaseView = store.subscribe(() => {});
    const releaseGrid = store.onUpdate(() => seen.push(host.callsOf("get_queue").length));
    await waitFor(() => expect(store.getSnapshot().loaded).toBe(true));
    expect(host.listenerCount("queue-updated")).toBe(1);
    host.emit("queue-updated");
    // The handler runs after the store has asked for its read.
    expect(seen).toEqual([2]);
    await waitFor(() => expect(host.callsOf("get_queue")).toHaveLength(2));

    releaseView();
    releaseView();
    expect(host.listenerCount("queue-updated")).toBe(1);
    releaseGrid();
    await waitFor(() => expect(host.listenerCount("queue-updated")).toBe(0));
    expect(store.getSnapshot()).toMatchObject({ items: [], loaded: false });
    expect(store.getStatus().activeCount).toBe(0);
  });

  it("keeps what it had when a read fails, and counts the failure as read", async () => {
    const host = installFakeHost({ get_queue: [item("a", "Queued")] });
    const store = createQueueStore();
    const release = store.subscribe(() => {});
    await waitFor(() => expect(store.getStatus().activeCount).toBe(1));
    host.answer("get_queue", fail("queue.json: EIO"));
    await store.refresh();
    expect(store.getSnapshot().items).toHaveLength(1);
    expect(store.getStatus().activeCount).toBe(1);
    expect(console.error).toHaveBeenCalledWith("Failed to load queue", "queue.json: EIO");
    release();

    host.answer("get_queue", fail("queue.json: EIO"));
    const again = store.subscribe(() => {});
    await waitFor(() => expect(store.getSnapshot().loaded).toBe(true));
    expect(store.getSnapshot().items).toEqual([]);
    again();
  });
});
