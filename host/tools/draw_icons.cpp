// Writes the PNG icons of the mark: vl_draw_icons <folder>.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <string>

#include "app/icon.h"

// Renders and saves one size at a time, exiting 2 on wrong usage or 1 at the first failed save,
// with earlier icons left on disk.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vl_draw_icons <folder>\n");
    return 2;
  }
  std::string dir = argv[1];
  struct {
    int size;
    const char* name;
  } icons[] = {{32, "32x32.png"}, {128, "128x128.png"}, {256, "128x128@2x.png"}};
  // The @2x icon is 128 doubled, hence 256 pixels.
  for (const auto& i : icons) {
    GdkPixbuf* p = vl::draw_mark(i.size);
    GError* err = nullptr;
    // Saving does not create the folder, so it must exist.
    if (!gdk_pixbuf_save(p, (dir + "/" + i.name).c_str(), "png", &err, nullptr)) {
      std::fprintf(stderr, "%s\n", err->message);
      return 1;
    }
    g_object_unref(p);
  }
  return 0;
}
