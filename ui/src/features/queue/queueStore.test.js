import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import { createQueueStore } from "./queueStore.js";
import { refreshQueue, useQueue, useQueueCount, useQueueStatus } from "./useQueue.js";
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
    const release = store.subscriber("statuses")(() => {});
    await waitFor(() => expect(store.getSnapshot().loaded).toBe(true));
    const first = store.getStatus();
    expect(store.getCount()).toBe(2);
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
    expect(store.getCount()).toBe(1);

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
    const releaseView = store.subscriber("items")(() => {});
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
    expect(store.getCount()).toBe(0);
  });

  it("after a failed read the list and the count stay and the statuses empty, each with its own line", async () => {
    const host = installFakeHost({ get_queue: [item("a", "Queued"), item("b", "Completed")] });
    // The sidebar's count, the grid (two readers of the statuses) and the queue view.
    const { result, unmount } = renderHook(() => ({
      count: useQueueCount().count,
      statuses: useQueueStatus().statuses,
      gridStatuses: useQueueStatus().statuses,
      items: useQueue().items,
    }));
    await waitFor(() => expect(result.current.items).toHaveLength(2));
    expect(result.current.count).toBe(1);
    expect(result.current.statuses.get("b")).toBe("Completed");

    host.answer("get_queue", fail("queue.json: EIO"));
    await act(() => refreshQueue());
    expect(result.current.statuses.size).toBe(0);
    expect(result.current.count).toBe(1);
    expect(result.current.items).toHaveLength(2);
    expect(console.error.mock.calls).toEqual([
      ["Failed to load queue", "queue.json: EIO"],
      ["Failed to load queue count", "queue.json: EIO"],
      ["Failed to load queue status:", "queue.json: EIO"],
    ]);

    host.answer("get_queue", [item("b", "Completed")]);
    act(() => host.emit("queue-updated"));
    await waitFor(() => expect(result.current.count).toBe(0));
    expect(result.current.statuses.get("b")).toBe("Completed");
    unmount();
  });

  it("a failed first read counts as read and shows nothing", async () => {
    installFakeHost({ get_queue: fail("queue.json: EIO") });
    const store = createQueueStore();
    const release = store.subscriber("count")(() => {});
    await waitFor(() => expect(store.getSnapshot().loaded).toBe(true));
    expect(store.getSnapshot().items).toEqual([]);
    expect(store.getCount()).toBe(0);
    expect(console.error.mock.calls).toEqual([["Failed to load queue count", "queue.json: EIO"]]);
    release();
  });
});
