// Pieces shared by the cards of the video grid and the page browser.
import { useState } from "react";
import { LoaderCircle } from "lucide-react";

// The 16:9 thumbnail area: the picture once the card has come near the screen, a placeholder
// text before, an empty grey area when the picture fails.
export function Thumbnail({ video, visible, children }) {
  const [failed, setFailed] = useState(false);
  const shown = visible && video.thumbnail;
  return (
    <div className="relative aspect-video bg-zinc-800">
      {shown ? (
        !failed && (
          <img
            loading="lazy"
            decoding="async"
            src={video.thumbnail}
            alt={video.title}
            className="h-full w-full object-cover"
            onError={() => setFailed(true)}
          />
        )
      ) : (
        <div className="flex h-full w-full items-center justify-center text-sm text-zinc-600">
          {video.thumbnail ? "Loading..." : "No Thumbnail"}
        </div>
      )}
      {children}
    </div>
  );
}

const BADGE_COLOURS = {
  purple: "bg-purple-600",
  green: "bg-green-600",
  blue: "bg-blue-600",
};

export function Badge({ corner, colour, label, children }) {
  const place = corner === "left" ? "left-2" : "right-2";
  return (
    <div
      className={`absolute top-2 ${place} rounded-full p-1.5 text-white ${BADGE_COLOURS[colour]}`}
      aria-label={label}
      role="img"
    >
      {children}
    </div>
  );
}

// The row of actions laid over the thumbnail, shown while the pointer is over the card (only
// where the pointer can hover). Its spinners turn only while it shows: where the window is drawn
// in software, a turning spinner under an invisible layer costs as much as a visible one.
// A `fresh` layer is built under the pointer (or focus): it fades in as a shown layer does.
export function ActionLayer({ fresh = false, children }) {
  return (
    <div
      className={`absolute inset-0 flex items-center justify-center gap-2 bg-black/50 opacity-0 transition-opacity duration-150 [@media(hover:hover)]:group-hover:opacity-100 [@media(hover:hover)]:group-focus-within:opacity-100 [&_.animate-spin]:animate-none [@media(hover:hover)]:group-hover:[&_.animate-spin]:animate-spin [@media(hover:hover)]:group-focus-within:[&_.animate-spin]:animate-spin ${fresh ? "animate-fade-in" : ""}`}
    >
      {children}
    </div>
  );
}

const BUTTON_COLOURS = {
  green: "bg-green-600 hover:bg-green-700",
  grey: "bg-zinc-600 hover:bg-zinc-500",
  purple: "bg-purple-600 hover:bg-purple-700",
  red: "bg-red-600 hover:bg-red-700",
  blue: "bg-blue-600 hover:bg-blue-700",
};

export function ActionButton({ label, colour, disabled = false, onClick, children }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      disabled={disabled}
      onClick={(e) => {
        e.stopPropagation();
        if (!disabled) onClick?.();
      }}
      className={`rounded-full p-2 text-white transition-colors duration-150 ${BUTTON_COLOURS[colour]} disabled:cursor-not-allowed disabled:opacity-75`}
    >
      {children}
    </button>
  );
}

export function Spinning({ className = "h-5 w-5" }) {
  return <LoaderCircle className={`${className} animate-spin`} aria-hidden="true" />;
}

export function CardTitle({ title }) {
  return (
    <div className="p-3">
      <h3 className="line-clamp-2 text-sm font-medium text-white" title={title}>
        {title}
      </h3>
    </div>
  );
}

export const CARD_CLASS =
  "group relative overflow-hidden rounded-lg bg-zinc-900 transition-all duration-150 hover:ring-2 hover:ring-zinc-700";

// The grid's columns and gaps; the page browser's grid adds its padding, the video grid lays out
// one row of these at a time (the breakpoints are those of lib/useColumns.js).
export const GRID_COLUMNS_CLASS =
  "grid grid-cols-1 gap-6 md:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4";
export const GRID_CLASS = `${GRID_COLUMNS_CLASS} p-6`;
