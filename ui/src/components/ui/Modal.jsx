import { useRef } from "react";
import { X } from "lucide-react";
import IconButton from "./IconButton.jsx";
import { useOverlay } from "./useOverlay.js";

// A modal dialog: a full-window layer of 80 % black with the dialog centred on it, a header
// with the title and a close button, the body, and an optional footer.
export default function Modal({
  title,
  onClose,
  children,
  footer,
  className = "",
  bodyClassName = "p-4",
  titleAttr,
}) {
  const ref = useRef(null);
  useOverlay(ref, onClose);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/80 p-4">
      <div
        ref={ref}
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        aria-label={typeof title === "string" ? title : titleAttr}
        className={`flex w-full max-w-md flex-col rounded-lg border border-zinc-800 bg-zinc-900 shadow-2xl outline-none ${className}`}
      >
        <div className="flex items-center justify-between gap-3 border-b border-zinc-800 p-4">
          <h2 className="min-w-0 truncate font-medium text-white" title={titleAttr}>
            {title}
          </h2>
          <IconButton icon={X} label="Close" tone="close" size="h-5 w-5" onClick={onClose} />
        </div>
        <div className={bodyClassName}>{children}</div>
        {footer && (
          <div className="flex justify-end gap-3 border-t border-zinc-800 p-4">{footer}</div>
        )}
      </div>
    </div>
  );
}
