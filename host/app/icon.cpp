/*
 * Strokes the mark's outlines with cairo on an off-screen surface, then copies the pixels into a
 * GdkPixbuf.
 */
#include "app/icon.h"

#include <cairo.h>
#include <gdk/gdk.h>

namespace vl {

GdkPixbuf* draw_mark(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  // The drawing is laid out on 1024 units.
  double s = size / 1024.0;
  // Scales the line width too: at size 256 the 40-unit stroke is 10 pixels wide.
  cairo_scale(cr, s, s);
  cairo_set_source_rgba(cr, 1, 0, 0, 1);
  cairo_set_line_width(cr, 40);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

  // The screen: 624 by 450 from (200, 350), corners rounded by 20.
  const double x = 200, y = 350, w = 624, h = 450, r = 20;
  // Cairo joins each arc to the one before with a straight line, which draws three sides; closing
  // the path adds the top.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_stroke(cr);

  // The antenna: its foot and two prongs.
  cairo_move_to(cr, 512, 350);
  cairo_line_to(cr, 512, 280);
  cairo_move_to(cr, 512, 280);
  cairo_line_to(cr, 420, 180);
  cairo_move_to(cr, 512, 280);
  cairo_line_to(cr, 604, 180);
  cairo_stroke(cr);

  cairo_destroy(cr);
  cairo_surface_flush(surface);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  // The pixbuf holds its own copy of the pixels, so the surface can go.
  cairo_surface_destroy(surface);
  return pixbuf;
}

}  // namespace vl
