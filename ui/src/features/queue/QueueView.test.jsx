import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import QueueView from "./QueueView.jsx";
import { useQueueCount } from "./useQueue.js";
import { fail, installFakeHost } from "../../test/fakeHost.js";

const item = (video_id, status, extra = {}) => ({
  video_id,
  video_url: `https://www.youtube.com/watch?v=${video_id}`,
  video_title: `Title ${video_id}`,
  channel_id: "UC1",
  channel_name: "Chan",
  status,
  progress: status === "Downloading" ? "Starting download..." : "",
  error: null,
  format_id: null,
  ...extra,
});

beforeEach(() => vi.spyOn(console, "error").mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

const entry = (title) => screen.getByText(title).closest("li");

// Holds the shared store the way the sidebar does.
function SidebarCount() {
  const { count } = useQueueCount();
  return <span data-testid="count">{count}</span>;
}

describe("queue view", () => {
  it("shows a spinner, then each item with its status line and error", async () => {
    let queue = [
      item("d", "Downloading"),
      item("q", "Queued"),
      item("c", "Completed"),
      item("f", "Failed", { error: "Video unavailable. This video may be private or deleted." }),
      item("x", "Paused"),
    ];
    const host = installFakeHost({ get_queue: () => queue });
    const pending = host.hold("get_queue");
    render(<QueueView />);
    expect(screen.getByLabelText("Loading")).toBeInTheDocument();
    await waitFor(() => expect(pending.pending).toHaveLength(1));
    host.release("get_queue");
    await act(async () => pending.pending[0].resolve(queue));
    expect(screen.getByRole("heading", { name: "Download Queue" })).toBeInTheDocument();
    expect(screen.getAllByRole("listitem").map((li) => li.querySelector("h3").textContent)).toEqual(
      ["Title d", "Title q", "Title c", "Title f", "Title x"],
    );
    expect(within(entry("Title d")).getByText("Starting download...")).toBeInTheDocument();
    expect(within(entry("Title d")).getByText("Channel: Chan")).toBeInTheDocument();
    expect(within(entry("Title q")).getByText("Queued")).toBeInTheDocument();
    expect(within(entry("Title c")).getByText("Completed")).toBeInTheDocument();
    expect(within(entry("Title f")).getByText("Failed")).toBeInTheDocument();
    expect(
      within(entry("Title f")).getByText(
        "Video unavailable. This video may be private or deleted.",
      ),
    ).toBeInTheDocument();
    expect(within(entry("Title x")).getByText("Paused")).toBeInTheDocument();
    // Live progress: every emission reads the queue again.
    queue = [item("d", "Downloading", { progress: "[download]  42.0% of 10.00MiB" })];
    act(() => host.emit("queue-updated"));
    await waitFor(() =>
      expect(screen.getByText("[download] 42.0% of 10.00MiB")).toBeInTheDocument(),
    );
  });

  it("shows the empty texts, also after a failed first load", async () => {
    installFakeHost({ get_queue: fail("queue.json: permission denied") });
    render(<QueueView />);
    await waitFor(() => expect(screen.getByText("Queue is empty")).toBeInTheDocument());
    expect(
      screen.getByText("Click download on any video to add it to the queue"),
    ).toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith(
      "Failed to load queue",
      "queue.json: permission denied",
    );
  });

  it("removes an item and reads the queue again", async () => {
    let queue = [item("a", "Queued"), item("b", "Downloading")];
    const host = installFakeHost({
      get_queue: () => queue,
      remove_from_queue: ({ videoId }) => {
        queue = queue.filter((i) => i.video_id !== videoId);
        return null;
      },
    });
    render(<QueueView />);
    await waitFor(() => expect(screen.getByText("Title b")).toBeInTheDocument());
    fireEvent.click(within(entry("Title b")).getByRole("button", { name: "Remove from queue" }));
    await waitFor(() => expect(screen.queryByText("Title b")).toBeNull());
    expect(host.callsOf("remove_from_queue")).toEqual([{ videoId: "b" }]);
  });

  it("reads the queue once at a time during a burst of updates", async () => {
    const host = installFakeHost();
    const reads = host.hold("get_queue");
    const { unmount } = render(<QueueView />);
    await waitFor(() => expect(host.listenerCount("queue-updated")).toBe(1));
    for (let i = 0; i < 40; i++) act(() => host.emit("queue-updated"));
    expect(reads.pending).toHaveLength(1);
    await act(async () => reads.pending[0].resolve([item("a", "Downloading")]));
    await waitFor(() => expect(reads.pending).toHaveLength(1));
    await act(async () => reads.pending[0].resolve([item("a", "Completed")]));
    await waitFor(() => expect(screen.getByText("Completed")).toBeInTheDocument());
    expect(host.callsOf("get_queue")).toHaveLength(2);
    unmount();
    expect(host.listenerCount("queue-updated")).toBe(0);
  });

  it("starts with the spinner on every opening, even when the sidebar has read the queue", async () => {
    const host = installFakeHost({ get_queue: [item("a", "Queued")] });
    render(<SidebarCount />);
    await waitFor(() => expect(screen.getByTestId("count")).toHaveTextContent("1"));

    const reads = host.hold("get_queue");
    const titles = () => screen.queryAllByRole("heading", { level: 3 }).map((h) => h.textContent);
    const openUntilRead = async () => {
      const view = render(<QueueView />);
      await waitFor(() => expect(reads.pending).toHaveLength(1));
      expect(screen.getByLabelText("Loading")).toBeInTheDocument();
      expect(titles()).toEqual([]);
      return view;
    };

    const first = await openUntilRead();
    await act(async () => reads.pending[0].resolve([item("a", "Queued"), item("b", "Queued")]));
    expect(screen.queryByLabelText("Loading")).toBeNull();
    expect(titles()).toEqual(["Title a", "Title b"]);
    expect(screen.getByTestId("count")).toHaveTextContent("2");

    // Switching views and back; a failed read ends the spinner too and keeps the last list.
    first.unmount();
    await openUntilRead();
    await act(async () => reads.pending[0].reject("queue.json: busy"));
    expect(screen.queryByLabelText("Loading")).toBeNull();
    expect(titles()).toEqual(["Title a", "Title b"]);
    expect(host.callsOf("get_queue")).toHaveLength(3);
  });
});
