import { useState } from "react";
import {
  AlertCircle,
  Download,
  Globe,
  Link,
  ListVideo,
  Plus,
  RefreshCw,
  Settings,
  Trash2,
  Tv,
} from "lucide-react";
import { dialog, isPlaylistUrl } from "../../lib/api.js";
import { SITE_URL, mentionsService } from "../../lib/service.js";
import IconButton from "../../components/ui/IconButton.jsx";
import Spinner from "../../components/ui/Spinner.jsx";
import Switch from "../../components/ui/Switch.jsx";

// The address a channel or playlist is followed by: an address as typed, a handle or a bare
// name on the site, or a site address typed without its scheme.
export function followAddress(text) {
  if (text.startsWith("http")) return text;
  if (text.startsWith("@")) return SITE_URL + text;
  if (mentionsService(text)) return "https://" + text;
  return SITE_URL + "@" + text;
}

// The address of one video; only the service's addresses are taken.
export function videoAddress(text) {
  let address = text;
  if (!address.startsWith("http")) {
    if (!mentionsService(address)) throw new Error("Please enter a valid YouTube URL");
    address = "https://" + address;
  }
  if (!mentionsService(address)) throw new Error("Please enter a valid YouTube URL");
  return address;
}

const failureText = (e) => (e === undefined || e === null ? "" : String(e));

// One of the two forms: a field, a submit button, busy and error states.
function useForm(submit, fallback, logText) {
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const onSubmit = async (event) => {
    event.preventDefault();
    const trimmed = text.trim();
    if (!trimmed || busy) return;
    setBusy(true);
    setError(null);
    try {
      await submit(trimmed);
      setText("");
    } catch (e) {
      console.error(logText, e);
      setError(failureText(e) || fallback);
    } finally {
      setBusy(false);
    }
  };
  const onChange = (event) => {
    setText(event.target.value);
    setError(null);
  };
  return { text, busy, error, onSubmit, onChange, empty: text.trim() === "" };
}

function InlineError({ text }) {
  return (
    <p
      role="alert"
      className="mt-2 flex max-h-20 items-start gap-1 overflow-y-auto break-words text-xs text-red-400"
    >
      <AlertCircle className="mt-0.5 h-3 w-3 shrink-0" aria-hidden="true" />
      <span className="min-w-0 break-words">{text}</span>
    </p>
  );
}

function FormField({ form, placeholder, buttonIcon: Icon, buttonLabel, buttonTitle }) {
  return (
    <form onSubmit={form.onSubmit}>
      <div className="flex gap-2">
        <input
          type="text"
          value={form.text}
          onChange={form.onChange}
          placeholder={placeholder}
          disabled={form.busy}
          aria-invalid={form.error ? true : undefined}
          className={`min-w-0 flex-1 rounded border bg-zinc-800 px-3 py-2 text-sm text-white placeholder:text-white/50 focus:outline-none disabled:opacity-50 ${
            form.error ? "border-red-500" : "border-zinc-700 focus:border-red-500"
          }`}
        />
        <button
          type="submit"
          aria-label={buttonLabel}
          title={buttonTitle}
          disabled={form.busy || form.empty}
          className="flex shrink-0 items-center justify-center rounded bg-red-600 px-3 text-white transition-colors hover:bg-red-700 disabled:cursor-not-allowed disabled:bg-zinc-700 disabled:opacity-50"
        >
          {form.busy ? <Spinner size="h-4 w-4" /> : <Icon className="h-4 w-4" aria-hidden="true" />}
        </button>
      </div>
      {form.error && <InlineError text={form.error} />}
    </form>
  );
}

function Disc({ children, className = "font-medium" }) {
  return (
    <span
      aria-hidden="true"
      className={`flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-zinc-700 text-sm text-white ${className}`}
    >
      {children}
    </span>
  );
}

// A remote picture that falls back when it cannot be loaded (for example offline).
function Picture({ src, alt, className, fallback }) {
  const [failedSrc, setFailedSrc] = useState(null);
  if (!src || failedSrc === src) return fallback;
  return <img src={src} alt={alt} className={className} onError={() => setFailedSrc(src)} />;
}

// A selectable entry: the selected one is darker with a red bar on its left.
function Entry({ selected, onClick, icon, label, extra, actions }) {
  return (
    <li
      className={`group relative flex items-center transition-colors hover:bg-zinc-800 ${
        selected ? "bg-zinc-800" : ""
      }`}
    >
      {selected && <span aria-hidden="true" className="absolute inset-y-0 left-0 w-1 bg-red-500" />}
      <button
        type="button"
        onClick={onClick}
        aria-current={selected ? "true" : undefined}
        className="flex min-w-0 flex-1 items-center gap-3 p-3 text-left"
      >
        {icon}
        <span className="min-w-0 flex-1">
          <span className="block truncate text-sm font-medium">{label}</span>
          {extra}
        </span>
      </button>
      {actions && (
        <span className="hidden shrink-0 items-center gap-1 pr-2 group-focus-within:flex group-hover:flex">
          {actions}
        </span>
      )}
    </li>
  );
}

// The refresh and remove buttons of a followed channel or playlist.
function RowActions({ kind, onRefresh, onRemove }) {
  return (
    <>
      <IconButton icon={RefreshCw} label={`Refresh ${kind}`} tone="refresh" onClick={onRefresh} />
      <IconButton icon={Trash2} label={`Remove ${kind}`} tone="remove" onClick={onRemove} />
    </>
  );
}

function SectionLabel({ children }) {
  return (
    <li className="px-3 pb-1 pt-4 text-xs font-semibold uppercase tracking-wider text-zinc-500">
      {children}
    </li>
  );
}

export default function Sidebar({
  channels,
  playlists,
  selectedChannelId,
  selectedPlaylistId,
  isQueueSelected,
  isAdhocSelected,
  isBrowserSelected,
  queueCount,
  offlineMode,
  onOfflineModeChange,
  onSelectChannel,
  onSelectPlaylist,
  onSelectAdhoc,
  onSelectQueue,
  onSelectBrowser,
  onAddChannel,
  onAddPlaylist,
  onRefreshChannel,
  onRefreshPlaylist,
  onRemoveChannel,
  onRemovePlaylist,
  onAddDirectToQueue,
  onOpenSettings,
}) {
  const follow = useForm(
    async (text) => {
      const address = followAddress(text);
      if (isPlaylistUrl(address)) await onAddPlaylist(address);
      else await onAddChannel(address);
    },
    "Failed to add.",
    "Failed to add channel/playlist",
  );
  const queueVideo = useForm(
    async (text) => onAddDirectToQueue(videoAddress(text)),
    "Failed to add to queue.",
    "Failed to add to queue",
  );

  const confirmRemoval = async (title, remove) => {
    try {
      if (await dialog.confirm(`Remove ${title}?`, "Vidlarn")) await remove();
    } catch (e) {
      console.error("Failed to remove", e);
    }
  };

  const allSelected =
    selectedChannelId == null &&
    selectedPlaylistId == null &&
    !isQueueSelected &&
    !isAdhocSelected &&
    !isBrowserSelected;

  // Errors under the forms take at most five lines and the list at least two rows; when the
  // window is too low for all of it, the whole column scrolls.
  return (
    <aside className="flex h-full w-64 shrink-0 flex-col overflow-y-auto border-r border-zinc-800 bg-zinc-900">
      <div className="flex justify-center border-b border-zinc-800 p-4">
        <Tv className="h-6 w-6 text-red-500" aria-hidden="true" />
      </div>

      <div className="border-b border-zinc-800 p-3">
        <p className="mb-2 text-xs font-medium text-zinc-300">Offline mode</p>
        <Switch checked={offlineMode} onChange={onOfflineModeChange} label="Offline mode" />
      </div>

      <div className="border-b border-zinc-800 p-3">
        <FormField
          form={follow}
          placeholder="Channel or Playlist URL"
          buttonIcon={Plus}
          buttonLabel="Add"
        />
      </div>

      <nav className="min-h-[7rem] flex-1 overflow-y-auto">
        <ul>
          <Entry
            selected={allSelected}
            onClick={() => onSelectChannel(null)}
            icon={<Disc className="font-bold">A</Disc>}
            label="All"
          />
          <Entry
            selected={isAdhocSelected}
            onClick={onSelectAdhoc}
            icon={
              <Disc>
                <Link className="h-4 w-4" aria-hidden="true" />
              </Disc>
            }
            label="Ad-hoc downloads"
          />
          {channels.length > 0 && <SectionLabel>Channels</SectionLabel>}
          {channels.map((channel) => (
            <Entry
              key={channel.id}
              selected={selectedChannelId === channel.id}
              onClick={() => onSelectChannel(channel.id)}
              icon={
                <Picture
                  src={channel.image}
                  alt={channel.title}
                  className="h-8 w-8 shrink-0 rounded-full object-cover"
                  fallback={<Disc>{Array.from(channel.title ?? "")[0] ?? ""}</Disc>}
                />
              }
              label={channel.title}
              actions={
                <RowActions
                  kind="channel"
                  onRefresh={() => onRefreshChannel(channel.url)}
                  onRemove={() => confirmRemoval(channel.title, () => onRemoveChannel(channel.id))}
                />
              }
            />
          ))}
          {playlists.length > 0 && <SectionLabel>Playlists</SectionLabel>}
          {playlists.map((playlist) => (
            <Entry
              key={playlist.id}
              selected={selectedPlaylistId === playlist.id}
              onClick={() => onSelectPlaylist(playlist.id)}
              icon={
                <Picture
                  src={playlist.thumbnail}
                  alt={playlist.title}
                  className="h-8 w-8 shrink-0 rounded object-cover"
                  fallback={
                    <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded bg-zinc-700">
                      <ListVideo className="h-4 w-4" aria-hidden="true" />
                    </span>
                  }
                />
              }
              label={playlist.title}
              extra={
                typeof playlist.video_count === "number" && (
                  <span className="block text-xs text-zinc-500">{playlist.video_count} videos</span>
                )
              }
              actions={
                <RowActions
                  kind="playlist"
                  onRefresh={() => onRefreshPlaylist(playlist.url)}
                  onRemove={() =>
                    confirmRemoval(playlist.title, () => onRemovePlaylist(playlist.id))
                  }
                />
              }
            />
          ))}
        </ul>
      </nav>

      <div className="border-t border-zinc-800">
        <div className="p-3">
          <p className="mb-2 text-xs font-medium text-zinc-300">Download Video</p>
          <FormField
            form={queueVideo}
            placeholder="YouTube URL"
            buttonIcon={Download}
            buttonLabel="Add to queue"
            buttonTitle="Add to queue"
          />
        </div>
        <ul>
          <Entry
            selected={isQueueSelected}
            onClick={onSelectQueue}
            icon={
              <Disc>
                <Download className="h-4 w-4" aria-hidden="true" />
              </Disc>
            }
            label={
              <>
                Queue
                {queueCount > 0 && <span className="ml-2 text-zinc-400">({queueCount})</span>}
              </>
            }
          />
          <Entry
            selected={isBrowserSelected}
            onClick={onSelectBrowser}
            icon={
              <Disc>
                <Globe className="h-4 w-4" aria-hidden="true" />
              </Disc>
            }
            label="Browser"
          />
        </ul>
        <div className="p-3">
          <button
            type="button"
            onClick={onOpenSettings}
            className="flex w-full items-center justify-center gap-2 rounded border border-zinc-700 bg-zinc-800 px-4 py-2 text-sm font-medium text-white transition-colors hover:bg-zinc-700"
          >
            <Settings className="h-4 w-4" aria-hidden="true" />
            Settings
          </button>
        </div>
      </div>
    </aside>
  );
}
