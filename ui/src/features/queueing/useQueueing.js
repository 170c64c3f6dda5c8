// Every way a video gets into the download queue: the grid's Download, the quality dialog, the
// page browser's Download and the sidebar's address form. Each checks for a download folder
// first (opening the settings when there is none); the grid's and the browser's resolve to
// whether something was queued and never fail.
import { useState } from "react";
import { api } from "../../lib/api.js";
import { refreshQueue } from "../queue/useQueue.js";

function mentionsDownloadDirectory(e) {
  const text = String(e);
  return (
    text.includes("Download directory not set") ||
    text.includes("Please configure it in settings") ||
    text.includes("download directory")
  );
}

// `owner` is the channel or playlist the download is filed under.
async function queueUnder(video, owner, formatId) {
  await api.addToQueue({
    videoId: video.id,
    videoUrl: video.link,
    videoTitle: video.title,
    channelId: owner.id,
    channelName: owner.title,
    formatId,
  });
  refreshQueue();
  return true;
}

const findChannelByUrl = async (address) =>
  (await api.getChannels()).find((c) => c.url === address) ?? null;

export function useQueueing({ library, mainList, openSettings }) {
  // The video the quality dialog is open for, and its owner.
  const [quality, setQuality] = useState(null);
  const openQuality = (video, owner) => setQuality({ video, owner });

  // Queueing by address follows the video's channel when it is not followed yet: the sidebar
  // gets the channel, and the list shown (by the view rule) its videos.
  const queueByAddress = async (address) => {
    await api.addDirectToQueue(address);
    refreshQueue();
    await library.loadChannels();
    return true;
  };

  // Reads the settings; null (and the settings dialog opened) when no download folder is set.
  const settingsWithFolder = async () => {
    const settings = await api.getSettings();
    if (!settings || !settings.download_directory) {
      openSettings();
      return null;
    }
    return settings;
  };

  // The same, and null (with the settings dialog opened) when the settings cannot be read.
  const checkedSettings = async () => {
    try {
      return await settingsWithFolder();
    } catch (e) {
      console.error("Failed to check settings", e);
      openSettings();
      return null;
    }
  };

  // A grid video goes under the shown playlist, else under the channel it was loaded from.
  const ownerOf = (video) => {
    const s = mainList.currentSelection();
    if (s.kind === "playlist") {
      const playlist = library.currentPlaylists().find((p) => p.id === s.id);
      if (playlist) return playlist;
    }
    const channelId = s.kind === "channel" ? s.id : mainList.channelOf(video.id);
    return channelId ? (library.currentChannels().find((c) => c.id === channelId) ?? null) : null;
  };

  const onDownload = async (video) => {
    const settings = await checkedSettings();
    if (!settings) return false;
    try {
      const owner = ownerOf(video);
      if (!owner) return await queueByAddress(video.link);
      if (settings.enable_quality_selection === true) {
        openQuality(video, owner);
        return false;
      }
      return await queueUnder(video, owner);
    } catch (e) {
      console.error("Failed to add to queue", e);
      return false;
    }
  };

  const onDownloadStart = async (video, formatId) => {
    const owner = quality?.owner;
    if (!owner?.id || !owner?.title) {
      console.error("Channel/playlist info not found");
      return false;
    }
    try {
      return await queueUnder(video, owner, formatId);
    } catch (e) {
      console.error("Failed to add to queue", e);
      return false;
    }
  };

  // Follows the video's channel (or finds it followed already) to queue under it.
  const followForDownload = async (address) => {
    try {
      const channel = await api.addChannel(address);
      await library.loadChannels();
      return channel;
    } catch (e) {
      console.log("Channel might already exist, trying to find it:", e);
      const channel = await findChannelByUrl(address);
      if (channel) return channel;
      await library.loadChannels();
      return findChannelByUrl(address);
    }
  };

  // The page browser's download: follows the video's channel first, then queues under it.
  const onDownloadVideo = async (video, channelAddress) => {
    try {
      const settings = await settingsWithFolder();
      if (!settings) return false;
      const channel = channelAddress ? await followForDownload(channelAddress) : null;
      if (settings.enable_quality_selection === true && channel) {
        openQuality(video, channel);
        return false;
      }
      if (channel) return await queueUnder(video, channel);
      console.warn("Could not find channel, adding as ad-hoc download");
      return await queueByAddress(video.link);
    } catch (e) {
      console.error("Failed to download video", e);
      if (mentionsDownloadDirectory(e)) openSettings();
      return false;
    }
  };

  // The sidebar's video form: a failure to queue goes back to the form.
  const onAddDirectToQueue = async (address) => {
    if (!(await checkedSettings())) return;
    try {
      await queueByAddress(address);
    } catch (e) {
      console.error("Failed to add to queue", e);
      throw e;
    }
  };

  const qualityDialog = quality && {
    video: quality.video,
    onDownloadStart,
    onClose: () => setQuality(null),
    onOpenSettings: () => {
      setQuality(null);
      openSettings();
    },
  };

  return { onDownload, onDownloadVideo, onAddDirectToQueue, qualityDialog };
}
