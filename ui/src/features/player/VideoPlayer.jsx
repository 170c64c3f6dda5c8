// Plays one video or MP3 file over the whole window: the service's embed for its addresses,
// the video element for other web addresses and for downloaded files.
import { useEffect, useRef, useState } from "react";
import { CircleAlert, X } from "lucide-react";
import { api, errorText, fs } from "../../lib/api.js";
import { mediaErrorText, mimeTypeForPath, toEmbedUrl } from "./player.js";
import IconButton from "../../components/ui/IconButton.jsx";
import Spinner from "../../components/ui/Spinner.jsx";
import { useOverlay } from "../../components/ui/useOverlay.js";

const messageOf = (e) => (e && typeof e.message === "string" ? e.message : errorText(e));

export default function VideoPlayer({ videoPath, videoId, videoTitle, onClose }) {
  const [error, setError] = useState(null);
  const [loading, setLoading] = useState(true);
  const [source, setSource] = useState("");
  const [embedUrl, setEmbedUrl] = useState(null);
  const videoRef = useRef(null);
  const layer = useRef(null);
  useOverlay(layer, onClose);

  useEffect(() => {
    const path = typeof videoPath === "string" ? videoPath.trim() : "";
    setSource(path);
    setEmbedUrl(null);
    if (!path) {
      setError("No video path provided");
      setLoading(false);
      return undefined;
    }

    let released = false;
    let objectUrl = null;
    let attached = null; // { el, listeners }

    // Plays `src` in the video element; each listener acts on its first event only.
    const attach = (src, onError) => {
      const el = videoRef.current;
      if (!el) return;
      const listeners = [];
      const once = (name, fn) => {
        const handler = (e) => {
          el.removeEventListener(name, handler);
          if (!released) fn(e);
        };
        listeners.push([name, handler]);
        el.addEventListener(name, handler);
      };
      once("loadeddata", () => {
        console.log("Video loaded successfully");
        setLoading(false);
      });
      once("error", onError);
      once("canplay", () => {
        setLoading(false);
        // The engine starts an autoplay element only once it reports enough data, which a file
        // read into memory may never do.
        if (el.paused) el.play()?.catch((e) => console.error("Failed to start playback:", e));
      });
      attached = { el, listeners };
      el.src = src;
      el.load();
    };

    const mediaError = (e) => {
      const el = videoRef.current;
      const err = el ? el.error : null;
      console.error("Video error event:", e);
      console.error("Video error details:", {
        errorCode: err ? err.code : null,
        message: err ? err.message : null,
        networkState: el ? el.networkState : null,
        readyState: el ? el.readyState : null,
      });
      setError(mediaErrorText(err));
      setLoading(false);
    };

    setError(null);
    if (path.startsWith("http://") || path.startsWith("https://")) {
      console.log("Loading video from URL:", path);
      const embed = toEmbedUrl(path);
      if (embed) {
        setEmbedUrl(embed);
        setLoading(false);
      } else {
        setLoading(true);
        attach(path, (e) => {
          console.error("Video error event:", e);
          setError("Failed to load video. The URL may not be directly playable.");
          setLoading(false);
        });
      }
    } else {
      setLoading(true);
      console.log("Loading video from file:", path);
      playLocal(path).catch((e) => {
        if (released) return;
        console.error("Error loading video:", e);
        setError("Failed to load video: " + messageOf(e));
        setLoading(false);
      });
    }

    // A downloaded video streams from the local video server, which answers byte ranges, so
    // nothing of it has to be held in memory; reading a large file whole takes long and can end
    // the web process. Audio (and a video the server does not know) is read whole.
    async function playLocal(file) {
      const type = mimeTypeForPath(file);
      if (videoId && type.startsWith("video/")) {
        let url = null;
        try {
          url = await api.getVideoUrl(videoId);
        } catch (e) {
          console.error("Failed to get video URL:", e);
        }
        if (released) return;
        if (typeof url === "string" && url) {
          console.log("Streaming video from:", url);
          attach(url, mediaError);
          return;
        }
      }
      let bytes;
      try {
        bytes = await fs.readFile(file);
      } catch (e) {
        console.error("Failed to read file:", e);
        throw new Error("Failed to read video file: " + messageOf(e));
      }
      if (released) return;
      objectUrl = URL.createObjectURL(new Blob([bytes], { type }));
      console.log("Video loaded, blob URL created:", objectUrl);
      attach(objectUrl, mediaError);
    }

    return () => {
      released = true;
      if (attached) {
        const { el, listeners } = attached;
        for (const [name, handler] of listeners) el.removeEventListener(name, handler);
        // Removing the attribute (rather than setting an empty source) stops playback and frees
        // the decoder without a load error.
        el.removeAttribute("src");
        el.load();
        attached = null;
      }
      if (objectUrl) {
        URL.revokeObjectURL(objectUrl);
        objectUrl = null;
      }
    };
  }, [videoPath, videoId]);

  const showVideo = !error && !embedUrl;

  return (
    <div
      ref={layer}
      tabIndex={-1}
      className="fixed inset-0 z-50 flex flex-col bg-black outline-none"
    >
      <div className="flex items-center justify-between gap-3 border-b border-zinc-800 p-4">
        <h2 className="min-w-0 truncate font-medium text-white">{videoTitle}</h2>
        <IconButton icon={X} label="Close" tone="close" size="h-5 w-5" onClick={onClose} />
      </div>
      <div className="relative flex min-h-0 flex-1 items-center justify-center overflow-hidden">
        {error && !source ? (
          <p className="text-zinc-400">{error}</p>
        ) : error ? (
          <div className="max-w-md p-6 text-center" role="alert">
            <CircleAlert className="mx-auto mb-4 h-16 w-16 text-red-500" aria-hidden="true" />
            <h3 className="mb-2 text-lg font-medium text-white">Failed to play video</h3>
            <p className="text-zinc-400">{error}</p>
            {source && <p className="mt-2 break-all text-xs text-zinc-600">{source}</p>}
          </div>
        ) : embedUrl ? (
          <iframe
            src={embedUrl}
            title={videoTitle}
            className="h-full w-full border-0"
            allow="accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture"
            allowFullScreen
            onLoad={() => setLoading(false)}
          />
        ) : null}
        {/* Kept in the page in every state, so that releasing always finds it. */}
        <video
          ref={videoRef}
          controls
          autoPlay
          className={showVideo ? "h-full w-full object-contain" : "hidden"}
        >
          Your browser does not support the video tag.
        </video>
        {loading && !error && (
          <div className="pointer-events-none absolute inset-0 z-10 flex flex-col items-center justify-center gap-3">
            <Spinner variant="ring" size="h-8 w-8" />
            <p className="text-sm text-zinc-400">Loading video...</p>
          </div>
        )}
      </div>
    </div>
  );
}
