// The application's mark (a red television outline with a two-pronged antenna), drawn at any size.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace vl {

// A new square image of the mark on a transparent background; the caller owns it.
GdkPixbuf* draw_mark(int size);

}  // namespace vl
