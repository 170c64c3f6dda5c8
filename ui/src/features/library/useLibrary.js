// The followed channels and playlists. Async handlers read the newest lists through `current()`,
// which is set together with the state, so a handler that goes on after an await sees what it
// has just loaded.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../lib/api.js";

function useList(read, failure) {
  const [list, setList] = useState([]);
  const ref = useRef(list);
  const load = useCallback(async () => {
    try {
      const next = await read();
      ref.current = next;
      setList(next);
    } catch (e) {
      console.error(failure, e);
    }
  }, [read, failure]);
  const current = useCallback(() => ref.current, []);
  return [list, current, load];
}

export function useLibrary() {
  const [channels, currentChannels, loadChannels] = useList(
    api.getChannels,
    "Failed to load channels",
  );
  const [playlists, currentPlaylists, loadPlaylists] = useList(
    api.getPlaylists,
    "Failed to load playlists",
  );

  useEffect(() => {
    loadChannels();
    loadPlaylists();
  }, [loadChannels, loadPlaylists]);

  return {
    channels,
    playlists,
    currentChannels,
    currentPlaylists,
    loadChannels,
    loadPlaylists,
  };
}
