// The root with the real video grid as the user sees it: at start, and back from other views.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import App from "./App.jsx";
import { readLibraryEarly } from "./features/library/useLibrary.js";
import { askAllEarly } from "./features/mainList/earlyVideos.js";
import { fail, installFakeHost } from "./test/fakeHost.js";

const EMPTY = "No videos available.";

const chA = {
  id: "UCa",
  title: "Alpha",
  url: "https://www.youtube.com/@alpha",
  description: null,
  image: null,
};
const a1 = {
  id: "a1",
  title: "Title a1",
  link: "https://www.youtube.com/watch?v=a1",
  description: null,
  pub_date: null,
  duration: 60,
  metadata_checked: true,
  thumbnail: null,
  video_kind: "upload",
};

// Records whether the empty text was ever put on the page, however briefly it stayed.
function watchForEmpty() {
  const seen = { empty: document.body.textContent.includes(EMPTY) };
  const observer = new MutationObserver((records) => {
    for (const r of records) {
      const nodes = r.type === "characterData" ? [r.target] : [...r.addedNodes];
      if (nodes.some((n) => n.textContent?.includes(EMPTY))) seen.empty = true;
    }
  });
  observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  return { seen, stop: () => observer.disconnect() };
}

// The start as main.jsx makes it: the lists are asked before the first render.
function startApp() {
  readLibraryEarly();
  askAllEarly();
  render(<App />);
}

// The loading panel's title: the root's own before a load starts, then All's or a channel's.
const panelTitle = () => screen.queryByText(/^Loading( videos| all channels)?$/)?.textContent;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("start with the real grid", () => {
  it("with a followed channel, shows the loading panel and never the empty text until All is read", async () => {
    const host = installFakeHost();
    const channels = host.hold("get_channels");
    const lists = host.hold("get_videos");
    const watch = watchForEmpty();
    startApp();
    expect(panelTitle()).toBe("Loading videos");
    await waitFor(() => expect(host.listenerCount("queue-updated")).toBe(1));
    expect(panelTitle()).toBe("Loading videos");
    await act(() => channels.pending[0].resolve([chA]));
    await waitFor(() => expect(lists.pending).toHaveLength(1));
    expect(panelTitle()).toBe("Loading all channels");
    expect(watch.seen.empty).toBe(false);

    await act(() => lists.pending[0].resolve([a1]));
    await waitFor(() => expect(panelTitle()).toBeUndefined());
    expect(screen.getByTitle("Title a1")).toBeInTheDocument();
    watch.stop();
    expect(watch.seen.empty).toBe(false);
  });

  it.each([
    ["nothing is followed", {}],
    ["the channels cannot be read", { get_channels: fail("database is locked") }],
    ["the followed channel's list fails", { get_channels: [chA], get_videos: fail("offline") }],
  ])("when %s, the panel goes and the empty text shows", async (_, answers) => {
    installFakeHost(answers);
    startApp();
    await waitFor(() => {
      expect(screen.getByText(EMPTY)).toBeInTheDocument();
      expect(panelTitle()).toBeUndefined();
    });
  });
});

// The views the main area puts in, in order, however briefly each stayed.
function watchMain() {
  const added = [];
  const observer = new MutationObserver((records) => {
    for (const r of records) added.push(...r.addedNodes);
  });
  observer.observe(screen.getByRole("main"), { childList: true });
  return { added, stop: () => observer.disconnect() };
}

const row = (name) => screen.getByRole("button", { name: new RegExp(name) });

describe("back to the grid from the queue or the browser", () => {
  const queue = { from: "the queue", fromRow: "^Queue" };
  const browser = { from: "the browser", fromRow: "Browser" };
  const all = { to: "All", toRow: "All", title: "Loading all channels" };
  const channel = { to: "a channel", toRow: "Alpha", title: "Loading" };

  it.each([
    { ...queue, ...all },
    { ...queue, ...channel },
    { ...browser, ...all },
    { ...browser, ...channel },
    // A refresh that ends while the queue is shown leaves nothing read either.
    { ...queue, from: "the queue after a refresh", refreshFirst: true, ...all },
  ])(
    "from $from to $to, the loading panel shows from the first render until the list is read",
    async ({ fromRow, toRow, title, refreshFirst }) => {
      const host = installFakeHost({ get_channels: [chA], get_videos: [a1] });
      startApp();
      await screen.findByTitle("Title a1");
      const user = userEvent.setup();
      await user.click(row(fromRow));
      await waitFor(() => expect(screen.queryByTitle("Title a1")).toBeNull());
      if (refreshFirst) {
        const refreshes = host.hold("refresh_channel_videos");
        await user.click(screen.getByRole("button", { name: "Refresh channel" }));
        await waitFor(() => expect(refreshes.pending).toHaveLength(1));
        await act(async () => {
          refreshes.pending[0].resolve([a1]);
          await new Promise((r) => setTimeout(r, 0));
        });
      }

      const lists = host.hold("get_videos");
      const watch = watchMain();
      await user.click(row(toRow));
      await waitFor(() => expect(lists.pending).toHaveLength(1));
      expect(watch.added.filter((n) => n.textContent.includes(EMPTY))).toEqual([]);
      expect(watch.added).toHaveLength(1);
      expect(panelTitle()).toBe(title);
      expect(watch.added[0]).toContainElement(screen.getByText(title));

      await act(() => lists.pending[0].resolve([]));
      expect(await screen.findByText(EMPTY)).toBeInTheDocument();
      expect(panelTitle()).toBeUndefined();
      watch.stop();
    },
  );
});
