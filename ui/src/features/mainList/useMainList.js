// The main area's selection and list in React state; the rules are in mainListLoader.js.
import { useEffect, useState } from "react";
import { ALL, createMainListLoader } from "./mainListLoader.js";

export { ALL };

export function useMainList({ loaded, channels, playlists, currentChannels, currentPlaylists }) {
  const [selection, setSelection] = useState(ALL);
  const [videos, setVideos] = useState([]);
  // Loading from the first render: until the library is read no load has started, and an
  // empty list then would say there are no videos.
  const [isLoading, setIsLoading] = useState(true);
  const [loadProgress, setLoadProgress] = useState(null);
  const [loader] = useState(() =>
    createMainListLoader({
      lists: () => ({ channels: currentChannels(), playlists: currentPlaylists() }),
      setSelection,
      setVideos,
      setIsLoading,
      setLoadProgress,
    }),
  );

  // A new selection, or a changed library, shows the selection again; nothing is shown before
  // the library has been read (All would load an empty list first, then load again).
  useEffect(() => {
    if (loaded) loader.showSelection();
  }, [loader, loaded, selection, channels, playlists]);

  return { ...loader, selection, videos, isLoading, loadProgress };
}
