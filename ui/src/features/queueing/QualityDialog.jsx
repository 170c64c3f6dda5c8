// Chooses the highest picture height of one download before it is queued.
import { useEffect, useState } from "react";
import { CircleAlert, Download } from "lucide-react";
import { api, errorText, followEvent } from "../../lib/api.js";
import { qualityOptions } from "./quality.js";
import Modal from "../../components/ui/Modal.jsx";
import Spinner from "../../components/ui/Spinner.jsx";

export default function QualityDialog({ video, onClose, onDownloadStart, onOpenSettings }) {
  const [options, setOptions] = useState([]);
  const [loading, setLoading] = useState(true);
  const [installing, setInstalling] = useState(false);
  const [message, setMessage] = useState(null);
  const [error, setError] = useState(null);

  useEffect(() => {
    if (!video) return undefined;
    let closed = false;
    // The format query may first install yt-dlp; its progress events must not be missed, so
    // the query goes out only once the subscription is confirmed.
    const sub = followEvent("ytdlp-download-progress", (e) => {
      if (closed) return;
      setInstalling(true);
      setMessage(e.payload?.message ?? null);
    });
    setLoading(true);
    setError(null);
    setInstalling(false);
    setMessage(null);
    sub.confirmed
      .then(() => (closed ? null : api.getVideoFormats(video.link)))
      .then(
        (info) => {
          if (closed) return;
          setInstalling(false);
          setMessage(null);
          setOptions(qualityOptions(info));
        },
        (e) => {
          if (closed) return;
          setError(errorText(e));
          setInstalling(false);
          setMessage(null);
        },
      )
      .finally(() => {
        if (!closed) setLoading(false);
      });
    return () => {
      closed = true;
      sub.stop();
    };
  }, [video]);

  if (!video) return null;

  const choose = async (option) => {
    let settings;
    try {
      settings = await api.getSettings();
    } catch (e) {
      setError("Failed to check settings: " + errorText(e));
      return;
    }
    if (!settings?.download_directory) {
      onClose();
      onOpenSettings();
      return;
    }
    onDownloadStart(video, option.format_id);
    onClose();
  };

  let body;
  if (loading && !installing) {
    body = (
      <div className="flex flex-col items-center gap-3 py-8 text-center">
        <Spinner variant="ring" size="h-6 w-6" />
        <p className="text-sm text-zinc-400">Fetching formats (this may take a moment)...</p>
      </div>
    );
  } else if (loading) {
    body = (
      <div className="flex flex-col items-center gap-2 py-8 text-center">
        <Spinner variant="ring" size="h-6 w-6" />
        <p className="mt-1 text-white">Downloading yt-dlp</p>
        <p className="text-sm text-zinc-400">{message || "Preparing download..."}</p>
        <p className="text-xs text-zinc-500">
          This is a one-time setup. Future downloads will be faster.
        </p>
      </div>
    );
  } else if (error) {
    body = (
      <div className="flex flex-col items-center gap-3 py-8 text-center text-red-400" role="alert">
        <CircleAlert className="h-12 w-12" aria-hidden="true" />
        <p className="break-words text-sm">{error}</p>
      </div>
    );
  } else if (options.length === 0) {
    body = <p className="py-8 text-center text-sm text-zinc-500">No compatible formats found.</p>;
  } else {
    body = (
      <div className="flex flex-col gap-2">
        {options.map((o) => (
          <button
            key={o.height}
            type="button"
            onClick={() => choose(o)}
            className="flex w-full items-center justify-between rounded-lg border border-zinc-800 bg-zinc-800/50 px-4 py-3 text-left transition-colors duration-150 hover:border-zinc-700 hover:bg-zinc-800"
          >
            <span>
              <span className="block font-medium text-white">
                {o.height}p • {o.ext.toUpperCase()}
              </span>
              <span className="block text-xs text-zinc-400">{o.format_note} </span>
            </span>
            <Download className="h-4 w-4 text-zinc-400" aria-hidden="true" />
          </button>
        ))}
      </div>
    );
  }

  return (
    <Modal
      title={`Download: ${video.title}`}
      titleAttr={video.title}
      onClose={onClose}
      className="max-h-[80vh]"
      bodyClassName="min-h-0 flex-1 overflow-y-auto p-4"
    >
      {body}
    </Modal>
  );
}
