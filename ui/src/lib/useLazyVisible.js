import { useEffect, useState } from "react";

// Ids of the cards that have come within 200 px of the visible area; only these load their
// thumbnails. Cards carry their id in `data-video-id`. The set only grows while the view lives.
// Where the engine has no IntersectionObserver every card counts as visible.
export function useLazyVisible(cards) {
  const [visible, setVisible] = useState(() => new Set());
  const observing = typeof IntersectionObserver !== "undefined";

  useEffect(() => {
    if (!observing || !cards.length) return undefined;
    const observer = new IntersectionObserver(
      (entries) => {
        const ids = [];
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          ids.push(entry.target.getAttribute("data-video-id"));
          observer.unobserve(entry.target);
        }
        if (!ids.length) return;
        setVisible((prev) => {
          if (ids.every((id) => prev.has(id))) return prev;
          const next = new Set(prev);
          for (const id of ids) next.add(id);
          return next;
        });
      },
      { rootMargin: "200px", threshold: 0.01 },
    );
    // The new cards exist only after this render has been committed and painted.
    const timer = setTimeout(() => {
      for (const el of document.querySelectorAll("[data-video-id]")) observer.observe(el);
    }, 0);
    return () => {
      clearTimeout(timer);
      observer.disconnect();
    };
  }, [cards, observing]);

  return observing ? (id) => visible.has(id) : () => true;
}
