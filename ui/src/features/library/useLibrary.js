// The followed channels and playlists. Async handlers read the newest lists through `current()`,
// which is set together with the state, so a handler that goes on after an await sees what it
// has just loaded.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../lib/api.js";
import { quiet, rememberChannels } from "../mainList/earlyVideos.js";

// The first reads of the lists, asked before the page's first render (main.jsx): All's videos
// can only be asked for once the channels are known. The first load of each list takes its answer.
let earlyReads = {};

export function readLibraryEarly() {
  earlyReads = { channels: quiet(api.getChannels()), playlists: quiet(api.getPlaylists()) };
}

function takeEarly(key) {
  const read = earlyReads[key];
  delete earlyReads[key];
  return read;
}

const nothing = () => {};

// `onRead` gets each list read (a stable function: the load is built on it).
function useList(key, read, failure, onRead = nothing) {
  const [list, setList] = useState([]);
  const [settled, setSettled] = useState(false);
  const ref = useRef(list);
  const load = useCallback(async () => {
    try {
      const next = await (takeEarly(key) ?? read());
      ref.current = next;
      setList(next);
      onRead(next);
    } catch (e) {
      console.error(failure, e);
    } finally {
      setSettled(true);
    }
  }, [key, read, failure, onRead]);
  const current = useCallback(() => ref.current, []);
  return [list, current, load, settled];
}

export function useLibrary() {
  const [channels, currentChannels, loadChannels, channelsRead] = useList(
    "channels",
    api.getChannels,
    "Failed to load channels",
    rememberChannels,
  );
  const [playlists, currentPlaylists, loadPlaylists, playlistsRead] = useList(
    "playlists",
    api.getPlaylists,
    "Failed to load playlists",
  );

  useEffect(() => {
    loadChannels();
    loadPlaylists();
  }, [loadChannels, loadPlaylists]);

  return {
    // Both lists have been read once (or failed to be).
    loaded: channelsRead && playlistsRead,
    channels,
    playlists,
    currentChannels,
    currentPlaylists,
    loadChannels,
    loadPlaylists,
  };
}
