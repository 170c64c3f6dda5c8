import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import Sidebar from "./Sidebar.jsx";
import { installFakeHost } from "../../test/fakeHost.js";

const SITE = "https://www.youtube.com/";

const channel = {
  id: "UC1",
  title: "Éclair Channel",
  url: "https://www.youtube.com/@eclair",
  description: null,
  image: "https://img/a.jpg",
};
const playlist = {
  id: "PL1",
  title: "Mixes",
  url: "https://www.youtube.com/playlist?list=PL1",
  description: null,
  thumbnail: null,
  video_count: 0,
};

function renderSidebar(props = {}) {
  const handlers = {
    onOfflineModeChange: vi.fn(),
    onSelectChannel: vi.fn(),
    onSelectPlaylist: vi.fn(),
    onSelectAdhoc: vi.fn(),
    onSelectQueue: vi.fn(),
    onSelectBrowser: vi.fn(),
    onAddChannel: vi.fn(async () => {}),
    onAddPlaylist: vi.fn(async () => {}),
    onRefreshChannel: vi.fn(),
    onRefreshPlaylist: vi.fn(),
    onRemoveChannel: vi.fn(async () => {}),
    onRemovePlaylist: vi.fn(async () => {}),
    onAddDirectToQueue: vi.fn(async () => {}),
    onOpenSettings: vi.fn(),
  };
  const all = {
    channels: [],
    playlists: [],
    selectedChannelId: null,
    selectedPlaylistId: null,
    isQueueSelected: false,
    isAdhocSelected: false,
    isBrowserSelected: false,
    queueCount: 0,
    offlineMode: false,
    ...handlers,
    ...props,
  };
  const view = render(<Sidebar {...all} />);
  return {
    ...handlers,
    ...props,
    view,
    rerender: (p) => view.rerender(<Sidebar {...all} {...p} />),
  };
}

const followField = () => screen.getByPlaceholderText("Channel or Playlist URL");
const videoField = () => screen.getByPlaceholderText("YouTube URL");

describe("following a channel or playlist", () => {
  it.each([
    ["@handle", "channel", SITE + "@handle"],
    ["bare name", "channel", SITE + "@bare name"],
    ["youtube.com/@x", "channel", "https://youtube.com/@x"],
    [
      "  https://www.youtube.com/playlist?list=PL_a-1  ",
      "playlist",
      "https://www.youtube.com/playlist?list=PL_a-1",
    ],
    [
      "https://www.youtube.com/watch?v=abc&list=PLx",
      "playlist",
      "https://www.youtube.com/watch?v=abc&list=PLx",
    ],
    ["http://127.0.0.1:8080/@local", "channel", "http://127.0.0.1:8080/@local"],
  ])("%j is followed as a %s at %s", async (typed, kind, address) => {
    const user = userEvent.setup();
    const h = renderSidebar();
    await user.type(followField(), typed);
    await user.click(screen.getByRole("button", { name: "Add" }));
    const [called, other] =
      kind === "playlist" ? [h.onAddPlaylist, h.onAddChannel] : [h.onAddChannel, h.onAddPlaylist];
    expect(called).toHaveBeenCalledWith(address);
    expect(other).not.toHaveBeenCalled();
    await waitFor(() => expect(followField()).toHaveValue(""));
  });

  it("shows a failure under the form, keeps the text, and clears the error on typing", async () => {
    const user = userEvent.setup();
    const h = renderSidebar({
      onAddChannel: vi
        .fn()
        .mockRejectedValueOnce("Could not extract channel ID from URL: x")
        .mockRejectedValueOnce(""),
    });
    await user.type(followField(), "http://x{Enter}");
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Could not extract channel ID from URL: x",
    );
    expect(followField()).toHaveValue("http://x");
    expect(followField()).toBeEnabled();
    await user.type(followField(), "y");
    expect(screen.queryByRole("alert")).toBeNull();
    await user.type(followField(), "{Enter}");
    expect(await screen.findByRole("alert")).toHaveTextContent(/^Failed to add\.$/);
    expect(h.onAddChannel).toHaveBeenCalledTimes(2);
  });

  it("is busy while the handler runs", async () => {
    const user = userEvent.setup();
    let finish;
    renderSidebar({ onAddChannel: () => new Promise((r) => (finish = r)) });
    await user.type(followField(), "@slow{Enter}");
    expect(followField()).toBeDisabled();
    expect(screen.getByRole("button", { name: "Add" })).toBeDisabled();
    finish();
    await waitFor(() => expect(followField()).toBeEnabled());
  });

  it("takes a field of blanks as empty", async () => {
    const user = userEvent.setup();
    const h = renderSidebar();
    const add = screen.getByRole("button", { name: "Add" });
    expect(add).toBeDisabled();
    await user.type(followField(), "   ");
    expect(add).toBeDisabled();
    await user.type(followField(), "{Enter}");
    await user.type(videoField(), "  {Enter}");
    expect(screen.getByRole("button", { name: "Add to queue" })).toBeDisabled();
    expect(h.onAddChannel).not.toHaveBeenCalled();
    expect(h.onAddDirectToQueue).not.toHaveBeenCalled();
  });
});

describe("queueing a video by address", () => {
  it.each([
    ["youtu.be/abc", "https://youtu.be/abc"],
    [" https://www.youtube.com/watch?v=abc ", "https://www.youtube.com/watch?v=abc"],
  ])("%j is queued as %s", async (typed, address) => {
    const user = userEvent.setup();
    const h = renderSidebar();
    await user.type(videoField(), typed + "{Enter}");
    expect(h.onAddDirectToQueue).toHaveBeenCalledWith(address);
    await waitFor(() => expect(videoField()).toHaveValue(""));
  });

  it.each(["cats", "https://example.com/watch?v=1"])(
    "refuses %j without calling the host",
    async (typed) => {
      const user = userEvent.setup();
      const h = renderSidebar();
      await user.type(videoField(), typed + "{Enter}");
      expect(await screen.findByRole("alert")).toHaveTextContent(
        "Error: Please enter a valid YouTube URL",
      );
      expect(h.onAddDirectToQueue).not.toHaveBeenCalled();
      expect(videoField()).toHaveValue(typed);
    },
  );

  it("shows the host's failure unchanged", async () => {
    const user = userEvent.setup();
    renderSidebar({ onAddDirectToQueue: vi.fn().mockRejectedValue("Video unavailable") });
    await user.type(videoField(), "youtu.be/x{Enter}");
    expect(await screen.findByRole("alert")).toHaveTextContent(/^Video unavailable$/);
  });
});

describe("rows and entries", () => {
  it("removes only after confirmation, with the title in the question", async () => {
    const host = installFakeHost({ "plugin:dialog|confirm": false });
    const user = userEvent.setup();
    const h = renderSidebar({ channels: [channel], playlists: [playlist] });
    await user.click(screen.getByRole("button", { name: "Remove channel" }));
    await waitFor(() => expect(host.callsOf("plugin:dialog|confirm")).toHaveLength(1));
    expect(host.callsOf("plugin:dialog|confirm")[0]).toEqual({
      message: "Remove Éclair Channel?",
      title: "Vidlarn",
      kind: "warning",
    });
    expect(h.onRemoveChannel).not.toHaveBeenCalled();
    host.answer("plugin:dialog|confirm", true);
    await user.click(screen.getByRole("button", { name: "Remove playlist" }));
    await waitFor(() => expect(h.onRemovePlaylist).toHaveBeenCalledWith("PL1"));
    expect(h.onSelectChannel).not.toHaveBeenCalled();
    expect(h.onSelectPlaylist).not.toHaveBeenCalled();
  });

  it("refresh buttons hand over the address and leave the selection alone", async () => {
    const user = userEvent.setup();
    const h = renderSidebar({ channels: [channel], playlists: [playlist] });
    await user.click(screen.getByRole("button", { name: "Refresh channel" }));
    await user.click(screen.getByRole("button", { name: "Refresh playlist" }));
    expect(h.onRefreshChannel).toHaveBeenCalledWith(channel.url);
    expect(h.onRefreshPlaylist).toHaveBeenCalledWith(playlist.url);
    expect(h.onSelectChannel).not.toHaveBeenCalled();
    expect(h.onSelectPlaylist).not.toHaveBeenCalled();
  });

  it("selects rows and entries, and marks the selected one", async () => {
    const user = userEvent.setup();
    const h = renderSidebar({ channels: [channel], playlists: [playlist] });
    expect(screen.getByRole("button", { name: "All" })).toHaveAttribute("aria-current", "true");
    await user.click(screen.getByRole("button", { name: /Éclair Channel/ }));
    await user.click(screen.getByRole("button", { name: /Mixes/ }));
    await user.click(screen.getByRole("button", { name: "All" }));
    await user.click(screen.getByRole("button", { name: /Ad-hoc downloads/ }));
    await user.click(screen.getByRole("button", { name: /^Queue/ }));
    await user.click(screen.getByRole("button", { name: /Browser/ }));
    await user.click(screen.getByRole("button", { name: "Settings" }));
    expect(h.onSelectChannel.mock.calls).toEqual([["UC1"], [null]]);
    expect(h.onSelectPlaylist).toHaveBeenCalledWith("PL1");
    expect(h.onSelectAdhoc).toHaveBeenCalled();
    expect(h.onSelectQueue).toHaveBeenCalled();
    expect(h.onSelectBrowser).toHaveBeenCalled();
    expect(h.onOpenSettings).toHaveBeenCalled();
    h.rerender({ selectedPlaylistId: "PL1" });
    expect(screen.getByRole("button", { name: /Mixes/ })).toHaveAttribute("aria-current", "true");
    expect(screen.getByRole("button", { name: "All" })).not.toHaveAttribute("aria-current");
  });

  it("shows playlist counts and the queue count only when there is one", () => {
    const h = renderSidebar({
      playlists: [playlist, { ...playlist, id: "PL2", title: "Uncounted", video_count: null }],
      queueCount: 0,
    });
    expect(screen.getByRole("button", { name: /Mixes/ })).toHaveTextContent("Mixes0 videos");
    expect(screen.getByRole("button", { name: /Uncounted/ })).toHaveTextContent(/^Uncounted$/);
    expect(screen.getByRole("button", { name: /^Queue/ })).toHaveTextContent(/^Queue$/);
    h.rerender({ queueCount: 3 });
    expect(screen.getByRole("button", { name: /^Queue/ })).toHaveTextContent(/^Queue\(3\)$/);
  });

  it("falls back to the letter disc when the avatar cannot be loaded", () => {
    renderSidebar({ channels: [channel, { ...channel, id: "UC2", title: "Zed", image: null }] });
    const row = screen.getByRole("button", { name: /Éclair Channel/ });
    fireEvent.error(within(row).getByRole("img", { name: "Éclair Channel" }));
    expect(within(row).queryByRole("img")).toBeNull();
    expect(row).toHaveTextContent(/^ÉÉclair Channel$/);
    expect(screen.getByRole("button", { name: /Zed/ })).toHaveTextContent(/^ZZed$/);
  });

  it("turns the offline switch over", async () => {
    const user = userEvent.setup();
    const h = renderSidebar({ offlineMode: true });
    const sw = screen.getByRole("switch", { name: "Offline mode" });
    expect(sw).toBeChecked();
    await user.click(sw);
    expect(h.onOfflineModeChange).toHaveBeenCalledWith(false);
  });
});
