// Only the rows near the screen of a long list are in the page: a grid of thousands of videos
// or a queue of a thousand items would otherwise cost seconds to build and lay out, and every
// scroll would lay all of it out again. Rows keep their natural height (measured once drawn).
//
// `scroller` is the element that scrolls (state set by a callback ref: a ref object of an
// enclosing element is not set yet when the list's layout effects run); `listRef` the box the
// rows are placed in (it may start below other content of the scroller, such as a sticky header).
import { useLayoutEffect, useState } from "react";
import { observeElementRect, useVirtualizer } from "@tanstack/react-virtual";

// Before the first layout (and where no layout engine runs) the scrolling element reports no
// height; the window's height stands in for it then.
function observeRect(instance, cb) {
  return observeElementRect(instance, (rect) =>
    cb(rect.height > 0 ? rect : { width: rect.width, height: window.innerHeight }),
  );
}

// Row heights unrounded: a card's 16:9 thumbnail is a fraction of a pixel high at most widths,
// and rounded heights would drift the rows away from where the plain grid puts them. A height
// within half a pixel of the estimate keeps the estimate: a row measured as estimated then
// changes nothing, where any other height lays out and draws the list again (and moves the
// scroll position when the row is above it) in the frame after the one that brought it.
function measureRow(element, entry, instance) {
  const box = entry?.borderBoxSize?.[0];
  const size = box ? box.blockSize : element.getBoundingClientRect().height;
  const estimate = instance.options.estimateSize(instance.indexFromElement(element));
  return Math.abs(size - estimate) < 0.5 ? estimate : size;
}

export function useWindowedList({
  count,
  scroller,
  listRef,
  estimateSize,
  getItemKey,
  gap = 0,
  overscan = 2,
}) {
  const [scrollMargin, setScrollMargin] = useState(0);
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => scroller,
    estimateSize,
    getItemKey,
    gap,
    overscan,
    scrollMargin,
    observeElementRect: observeRect,
    measureElement: measureRow,
  });

  // Where the list starts within the scrolling content (what stands above it has a fixed height).
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!scroller || !list) return;
    const margin = Math.round(
      list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop,
    );
    setScrollMargin((prev) => (prev === margin ? prev : margin));
  }, [count, scroller, listRef]);

  return { virtualizer, scrollMargin };
}
