// An overlay that covers the window (a dialog or the player): Escape closes the topmost one, and
// keyboard focus stays inside it while it is open. The topmost is the one that comes last in
// the page, as it is drawn above the others.
import { useEffect, useRef } from "react";

const open = [];

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), iframe, video[controls], [tabindex]:not([tabindex="-1"])';

function topmost() {
  let top = null;
  for (const entry of open) {
    const el = entry.ref.current;
    if (!el) continue;
    if (!top || top.ref.current.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING)
      top = entry;
  }
  return top;
}

const focusables = (root) =>
  [...root.querySelectorAll(FOCUSABLE)].filter(
    (el) => !el.closest("[hidden]") && getComputedStyle(el).display !== "none",
  );

function onKeyDown(event) {
  const top = topmost();
  if (!top || event.defaultPrevented) return;
  const root = top.ref.current;
  if (event.key === "Escape") {
    // Escape leaves full screen first; the engine handles that.
    if (document.fullscreenElement || document.webkitFullscreenElement) return;
    event.preventDefault();
    event.stopPropagation();
    top.close();
  } else if (event.key === "Tab") {
    const list = focusables(root);
    if (!list.length) {
      event.preventDefault();
      root.focus();
      return;
    }
    const first = list[0];
    const last = list[list.length - 1];
    const at = document.activeElement;
    const inside = root.contains(at) && at !== root;
    if (event.shiftKey && (!inside || at === first)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (!inside || at === last)) {
      event.preventDefault();
      first.focus();
    }
  }
}

// Focus that lands outside the topmost overlay (a click cannot reach there, a script can) goes
// back into it.
function onFocusIn(event) {
  const top = topmost();
  const root = top?.ref.current;
  if (root && !root.contains(event.target)) root.focus({ preventScroll: true });
}

// `ref` is the overlay's outer element (focusable with tabIndex -1); `onClose` closes it.
export function useOverlay(ref, onClose) {
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });

  useEffect(() => {
    const entry = { ref, close: () => close.current?.() };
    const before = document.activeElement;
    open.push(entry);
    if (open.length === 1) {
      document.addEventListener("keydown", onKeyDown);
      document.addEventListener("focusin", onFocusIn);
    }
    const root = ref.current;
    if (root && !root.contains(document.activeElement)) root.focus({ preventScroll: true });
    return () => {
      open.splice(open.indexOf(entry), 1);
      if (!open.length) {
        document.removeEventListener("keydown", onKeyDown);
        document.removeEventListener("focusin", onFocusIn);
      }
      // Back to where the focus was before, when that is not under another overlay still open.
      const top = topmost()?.ref.current;
      const target = !top || top.contains(before) ? before : top;
      if (target && target.isConnected) target.focus?.({ preventScroll: true });
    };
  }, [ref]);
}
