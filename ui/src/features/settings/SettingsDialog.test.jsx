import { describe, expect, it, vi } from "vitest";
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import SettingsDialog from "./SettingsDialog.jsx";
import { fail, installFakeHost } from "../../test/fakeHost.js";

const stored = (dir, quality = false) => ({
  get_settings: { download_directory: dir, enable_quality_selection: quality },
});

const field = () => screen.getByRole("textbox", { name: "Download Directory" });
const button = (name) => screen.getByRole("button", { name });
const hint = () => screen.getByText(/^Videos will be downloaded to:/);

async function open(answers) {
  const host = installFakeHost(answers);
  const onClose = vi.fn();
  const user = userEvent.setup();
  const view = render(<SettingsDialog onClose={onClose} />);
  await waitFor(() => expect(host.commands()).toContain("get_ytdlp_version"));
  await screen.findByText(/Current version|Version: not available/);
  return { host, onClose, user, view };
}

describe("settings dialog", () => {
  it("with no folder stored: empty field, Not set, Save and cleanup disabled", async () => {
    await open(stored(null));
    expect(field()).toHaveValue("");
    expect(hint()).toHaveTextContent(/^Videos will be downloaded to: Not set$/);
    expect(button("Save")).toBeDisabled();
    expect(button("Delete Orphan Files (.part, .ytdl)")).toBeDisabled();
    expect(screen.getByText("Current version:")).toHaveTextContent("Current version: 2023.03.04");
  });

  it("browses for a folder and saves folder then switch, in order", async () => {
    const { host, onClose, user } = await open({
      ...stored("/old", false),
      "plugin:dialog|open": "/media/videos",
    });
    expect(field()).toHaveValue("/old");
    await user.click(button("Browse"));
    await waitFor(() => expect(field()).toHaveValue("/media/videos"));
    expect(hint()).toHaveTextContent("Videos will be downloaded to: /media/videos/[Channel Name]/");
    await user.click(
      screen.getByRole("switch", { name: "Enable selection of quality for download" }),
    );
    expect(screen.getByText("Enabled")).toBeInTheDocument();
    await user.click(button("Save"));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(host.calls.filter((c) => !c.cmd.startsWith("plugin:event")).slice(2)).toEqual([
      {
        cmd: "plugin:dialog|open",
        args: { options: { directory: true, multiple: false, title: "Select Download Directory" } },
      },
      { cmd: "set_download_directory", args: { directory: "/media/videos" } },
      { cmd: "set_enable_quality_selection", args: { enabled: true } },
    ]);
  });

  it("a cancelled picker changes nothing; a failed one says why", async () => {
    const { host, user } = await open(stored("/old"));
    await user.click(button("Browse"));
    await waitFor(() => expect(host.callsOf("plugin:dialog|open")).toHaveLength(1));
    expect(field()).toHaveValue("/old");
    host.answer("plugin:dialog|open", () => Promise.reject(new Error("no chooser")));
    await user.click(button("Browse"));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Failed to select directory: no chooser",
    );
  });

  it("a late opening answer does not replace a folder already picked", async () => {
    const host = installFakeHost({ "plugin:dialog|open": "/picked" });
    const settings = host.hold("get_settings");
    const user = userEvent.setup();
    render(<SettingsDialog onClose={() => {}} />);
    await user.click(button("Browse"));
    await waitFor(() => expect(field()).toHaveValue("/picked"));
    await act(() =>
      settings.pending[0].resolve({
        download_directory: "/stored",
        enable_quality_selection: true,
      }),
    );
    expect(field()).toHaveValue("/picked");
    expect(
      screen.getByRole("switch", { name: "Enable selection of quality for download" }),
    ).toBeChecked();
  });

  it("keeps the dialog open with the host's text when saving fails", async () => {
    const { onClose, user } = await open({
      ...stored("/d"),
      set_enable_quality_selection: fail("Failed to write settings: disk full"),
    });
    await user.click(button("Save"));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      /^Failed to write settings: disk full$/,
    );
    expect(onClose).not.toHaveBeenCalled();
    expect(button("Save")).toBeEnabled();
  });

  it("shows a failed settings read and does not ask for the version", async () => {
    const host = installFakeHost({ get_settings: fail("Failed to read settings: bad JSON") });
    render(<SettingsDialog onClose={() => {}} />);
    expect(await screen.findByRole("alert")).toHaveTextContent("Failed to read settings: bad JSON");
    expect(host.commands()).toEqual(["get_settings"]);
    expect(
      screen.getByText("Version: not available (yt-dlp will download on first use)."),
    ).toBeInTheDocument();
  });

  it("updates yt-dlp with its messages, shows the new version, then drops the success line", async () => {
    const { host, user } = await open(stored("/d"));
    const run = host.hold("update_ytdlp");
    await user.click(button("Update yt-dlp to Latest Version"));
    expect(button("Updating...")).toBeDisabled();
    expect(screen.getByText("Starting update...")).toBeInTheDocument();
    await waitFor(() => expect(run.pending).toHaveLength(1));
    act(() =>
      host.emit("ytdlp-download-progress", { message: "Downloading yt-dlp 2024.08.06..." }),
    );
    expect(screen.getByText("Downloading yt-dlp 2024.08.06...")).toBeInTheDocument();
    host.answer("get_ytdlp_version", "2024.08.06");
    await act(() => run.pending[0].resolve(null));
    expect(await screen.findByText("Update completed successfully!")).toBeInTheDocument();
    expect(await screen.findByText("2024.08.06")).toBeInTheDocument();
    expect(button("Update yt-dlp to Latest Version")).toBeEnabled();
    await waitFor(() => expect(screen.queryByText("Update completed successfully!")).toBeNull(), {
      timeout: 4000,
    });
  });

  it("an update started again is not cut short by the first one's timer", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { host, user } = await open(stored("/d"));
      await user.click(button("Update yt-dlp to Latest Version"));
      await screen.findByText("Update completed successfully!");
      await act(() => vi.advanceTimersByTimeAsync(2000));
      const run = host.hold("update_ytdlp");
      await user.click(button("Update yt-dlp to Latest Version"));
      await act(() => vi.advanceTimersByTimeAsync(1500));
      expect(screen.getByText("Starting update...")).toBeInTheDocument();
      await act(() => run.pending[0].resolve(null));
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows the update failure and clears the message line", async () => {
    const { user } = await open({
      ...stored("/d"),
      update_ytdlp: fail("Failed to download yt-dlp: HTTP 404"),
    });
    await user.click(button("Update yt-dlp to Latest Version"));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      /^Failed to update yt-dlp: Failed to download yt-dlp: HTTP 404$/,
    );
    expect(screen.queryByText("Starting update...")).toBeNull();
  });

  it("reports the cleanup in a native message box, and its failure in the box", async () => {
    const { host, user } = await open({ ...stored("/d"), delete_orphan_files: 0 });
    await user.click(button("Delete Orphan Files (.part, .ytdl)"));
    await waitFor(() =>
      expect(host.callsOf("plugin:dialog|message")).toEqual([
        { message: "Deleted 0 orphan file(s)" },
      ]),
    );
    host.answer(
      "delete_orphan_files",
      fail("Download directory not set. Please configure it in settings."),
    );
    await user.click(button("Delete Orphan Files (.part, .ytdl)"));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Failed to delete orphan files: Download directory not set. Please configure it in settings.",
    );
  });

  it("Cancel and the close button store nothing", async () => {
    const { host, onClose, user } = await open({ ...stored(null), "plugin:dialog|open": "/x" });
    await user.click(button("Browse"));
    await user.click(button("Cancel"));
    await user.click(button("Close"));
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(host.commands().filter((c) => c.startsWith("set_"))).toEqual([]);
  });
});
